#include "host/src/hosting/link_policy.h"

#include "base/line_escape.h"
#include "host/src/command_line/url_origin.h"
#include "host/src/hosting/messages.h"
#include "host/src/hosting/unicode_text.h"

namespace zantrel_host {
namespace {

constexpr size_t kShownCharacters = 200;

bool Refused(char32_t c) {
  return IsUnicodeSpace(c) || c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == U'"';
}

// A text that is not well-formed UTF-8 cannot be handed on as an address either.
bool Openable(std::string_view address) {
  if (!UrlOrigin(address)) return false;
  const auto chars = DecodeUtf8(address);
  if (!chars) return false;
  for (const char32_t c : *chars) {
    if (Refused(c)) return false;
  }
  return true;
}

}  // namespace

void OpenOffOriginLink(std::string_view address, const LinkPolicyContext& context) {
  if (!Openable(address)) {
    // The address is the page's: cut, then escaped, so that it cannot start a log line of its own.
    context.log(msg::LinkDropped(zb::EscapeLine(FirstCharacters(address, kShownCharacters))));
    return;
  }
  if (BackgroundRun(context.env)) {
    context.log(msg::LinkNotOpened(address));
    return;
  }
  context.log(msg::LinkOpened(address));
  context.opener.Open(address);
}

}  // namespace zantrel_host

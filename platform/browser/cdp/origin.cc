/*
 * Reduces page addresses to a lower-case scheme and authority, so that origins compare as plain
 * strings.
 */
#include "platform/browser/cdp/origin.h"

#include <cctype>

namespace zplatform::browser {

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string OriginOf(std::string_view url) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) return {};
  const size_t scheme = url.find("://");
  const std::string_view rest = url.substr(scheme + 3);
  return LowerAscii(url.substr(0, scheme + 3)) + LowerAscii(rest.substr(0, rest.find_first_of("/?#")));
}

}  // namespace zplatform::browser

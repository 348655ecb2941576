/*
 * Reports a missing browser runtime on stderr and, in a foreground run, offers the browser version
 * through a yes/no box.
 */
#include "host/src/product/runtime_missing_dialog.h"

#include "host/src/command_line/options.h"
#include "host/src/hosting/link_policy.h"
#include "host/src/process/stderr_writer.h"
#include "host/src/product/messages.h"
#include "platform/window/message_box.h"

namespace zantrel_host {

std::string_view BrowserGameAddress() {
  // An empty build setting counts as unset and falls back to the built-in address.
  constexpr std::string_view kSetting = ZANTREL_BROWSER_GAME_URL;
  return kSetting.empty() ? kBuiltInProductUrl : kSetting;
}

void WebView2MissingDialog(std::string_view browser_address, bool background, const EnvLookup& env,
                           LinkOpener& opener) {
  WriteStderrLine(msg::kRuntimeMissing);
  // The line is already written, so a background run still reports the cause without waiting on a
  // box.
  if (background) return;
  const auto answer = zplatform::window::AskYesNo(msg::kRuntimeMissingCaption,
                                                  msg::RuntimeMissingText(browser_address));
  if (answer != zplatform::window::YesNoAnswer::kYes) return;
  OpenOffOriginLink(browser_address, LinkPolicyContext{env, opener, WriteStderrLine});
}

}  // namespace zantrel_host

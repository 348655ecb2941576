/*
 * Starts a browser for a request and sorts each way it can fail into a text for the user. The
 * switches come from the injected lookup, and the kind of the start error picks between "no
 * result" and a failure that carries its cause. A browser that started but named no product is
 * refused too. The errors all have the kind kUnavailable, so callers can tell them apart only by
 * message.
 */
#include "host/src/hosting/webview2_environment.h"

#include <unistd.h>

#include "host/src/hosting/browser_args.h"
#include "host/src/hosting/messages.h"

namespace zantrel_host {

namespace zbr = zplatform::browser;

zb::Result<std::unique_ptr<zbr::Browser>> CreateWebView2Environment(
    const EnvironmentRequest& request, const EnvLookup& env) {
  zbr::LaunchConfig config;
  config.executable = request.executable;
  config.user_data_dir = request.user_data_folder;
  config.extra_switches = env(kBrowserArgsVariable).value_or("");
  config.as_root = ::geteuid() == 0;
  auto browser = zbr::Browser::Start(config, request.wake, request.pump);
  if (!browser.ok()) {
    const zb::Error& error = browser.error();
    // An error reply is an answer without a result; everything else kept the browser from
    // answering at all.
    if (error.kind == zb::ErrorKind::kInvalidInput) {
      return zb::MakeError(zb::ErrorKind::kUnavailable, std::string(msg::kEnvironmentNoResult));
    }
    return zb::MakeError(zb::ErrorKind::kUnavailable, msg::EnvironmentFailed(error.message));
  }
  if ((*browser)->product().empty()) {
    // Returning here drops the only owner, so the Browser object is destroyed before the caller
    // sees the error.
    return zb::MakeError(zb::ErrorKind::kUnavailable, std::string(msg::kEnvironmentNull));
  }
  return std::move(browser).value();
}

}  // namespace zantrel_host

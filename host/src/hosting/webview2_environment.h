// Creating the browser environment of a user data folder: the browser started for the folder
// with the switches of WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS, waited for on the caller's thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "host/src/process/environment.h"
#include "platform/browser/browser.h"

namespace zantrel_host {

struct EnvironmentRequest {
  std::string user_data_folder;
  // Wakes the caller's loop when the browser has something for it.
  zplatform::browser::Browser::Wake wake;
  // The caller's window events, run while waiting; returning false cancels the wait.
  const zplatform::browser::Pump* pump = nullptr;
  std::string executable{zplatform::browser::kChromiumPath};
};

// The browser once it has answered with its version. Errors, as texts for the user:
// "WebView2 environment: <why> (WebView2 Runtime installed?)" when it could not start, went away
// or the pump ended the wait; "WebView2 environment: no result" when it answered with an error;
// "WebView2 environment: null" when its answer named no product.
[[nodiscard]] zb::Result<std::unique_ptr<zplatform::browser::Browser>> CreateWebView2Environment(
    const EnvironmentRequest& request, const EnvLookup& env);

}  // namespace zantrel_host

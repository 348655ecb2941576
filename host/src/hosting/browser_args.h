// The extra switches of the browser, which reach it through WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/src/process/environment.h"

namespace zantrel_host {

// The variable the browser environment reads its extra switches from (through an EnvLookup).
inline constexpr std::string_view kBrowserArgsVariable = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";

inline constexpr std::string_view kWebGpuSwitch = " --disable-features=WebGPUService";
inline constexpr std::string_view kAntiThrottlingSwitches =
    " --disable-renderer-backgrounding --disable-backgrounding-occluded-windows"
    " --disable-background-timer-throttling";

// The base text (the caller's switches), then the WebGPU switch unless the page keeps its own
// WebGPU or the base names "WebGPU" itself, then the anti-throttling switches unless
// ZANTREL_PRIO is exactly "0"; white space trimmed at both ends.
std::string WebView2BrowserArgs(std::optional<std::string_view> base, bool keep_own_webgpu,
                                const EnvLookup& env);

}  // namespace zantrel_host

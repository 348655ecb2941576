// Whether a browser runtime is installed here, and its version.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/browser/switches.h"

namespace zantrel_host {

// The word after "Chromium " in `<executable> --version` ("Chromium 156.0.8078.149 " gives
// "156.0.8078.149"); none when the program cannot run, fails, or prints no version.
std::optional<std::string> WebView2RuntimeVersion(
    std::string_view executable = zplatform::browser::kChromiumPath);

// The version word of a `--version` line; none without one.
std::optional<std::string> VersionFromOutput(std::string_view output);

}  // namespace zantrel_host

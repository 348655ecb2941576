// The browser's command line and environment, built from the layer's own switches and the
// caller's extra switches (the text of WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zplatform::browser {

inline constexpr std::string_view kChromiumPath = "/usr/lib/chromium/chromium";

struct LaunchConfig {
  std::string executable{kChromiumPath};
  std::string user_data_dir;
  // Extra switches, split at blanks; never through a shell.
  std::string extra_switches;
  // Chromium refuses to run as root inside its sandbox.
  bool as_root = false;
};

struct LaunchLine {
  std::vector<std::string> argv;
  // Variables set (or replaced) in the browser's environment.
  std::vector<std::pair<std::string, std::string>> env;
};

// Every --enable-features list becomes one switch and every --disable-features list another,
// because Chromium keeps only the last switch of a name. When WebGPUService is not disabled, the
// switches that give the page an adapter on the software Vulkan driver are added.
LaunchLine BuildLaunchLine(const LaunchConfig& config);

// Splits at runs of blanks (space, tab, line breaks); no quoting.
std::vector<std::string> SplitSwitches(std::string_view text);

}  // namespace zplatform::browser

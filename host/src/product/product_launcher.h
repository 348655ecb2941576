// The launcher's start-up in product mode: whether the launcher window comes before the game,
// and its settings (address, allowed origin, browser folders and switches, the initial
// fullscreen choice) for launcher::run. What the shell does with the answer is the shell's.
// Main thread, after Product::Open and before Product::Start.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "host/src/command_line/options.h"
#include "host/src/process/environment.h"
#include "launcher/src/window/launcher.h"

namespace zantrel_host {

// The launcher page under the game address's origin, and the browser folder under the data folder.
inline constexpr std::string_view kLauncherPath = "/game/launcher/";
inline constexpr std::string_view kLauncherBrowserFolder = "webview2-data";

// The installed browser runtime's version, none without one.
using RuntimeVersionLookup = std::function<std::optional<std::string>()>;

// Product mode without --no-launcher, ZANTREL_LAUNCHER not "0", and an installed browser
// runtime. "1" shows the launcher even in a background run or without a display; any other value
// counts as unset, and then neither of those two shows it: nobody could press play in a window
// that takes no input, and the run would wait for ever.
bool LauncherWanted(const Options& options, const EnvLookup& env,
                    const RuntimeVersionLookup& runtime_version);
// The process's environment and the runtime version kept for the process.
bool LauncherWanted(const Options& options);

using LauncherRun =
    std::function<zb::Result<launcher::LaunchOutcome>(const launcher::LauncherSettings&)>;

// The settings for `data_folder` (the Product's), then `run` with them, whose answer is returned.
// The errors are texts for the "straight to the game" line; an exception escaping is "panic".
zb::Result<launcher::LaunchOutcome> ProductLauncher(
    const Options& options, const std::optional<std::filesystem::path>& data_folder,
    const EnvLookup& env, const LauncherRun& run);
// The same with the process's environment and the launcher window.
zb::Result<launcher::LaunchOutcome> ProductLauncher(
    const Options& options, const std::optional<std::filesystem::path>& data_folder);

}  // namespace zantrel_host

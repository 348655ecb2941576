// The launcher's input and result, and its one entry point.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "base/result.h"

namespace launcher {

struct LauncherServices;

// The player pressed play: windowed or fullscreen, safe mode or not.
struct Play {
  bool fullscreen = true;
  bool safe = false;
  bool operator==(const Play&) const = default;
};
// The page, the window or the loop ended the launcher without a choice.
struct Closed {
  bool operator==(const Closed&) const = default;
};
// A downloaded update takes over: the caller restarts into it.
struct UpdateDownloaded {
  bool operator==(const UpdateDownloaded&) const = default;
};

using LaunchOutcome = std::variant<Play, Closed, UpdateDownloaded>;

struct LauncherSettings {
  std::string url;             // the launcher page
  std::string allowed_origin;  // the only origin that may drive the launcher
  std::filesystem::path user_data_folder;
  std::filesystem::path logs_folder;  // opened by the page's "logs" request
  std::string browser_args;
  std::string version;         // shown to the page
  int64_t start = 0;           // clock ticks that "page loaded at" counts from
  bool fullscreen = true;      // the saved play mode
  bool background = false;     // shown without activation, below other windows
  bool boot = false;           // the game is not installed yet: play is refused
};

// Shows the launcher window until the page, the window or an update decides; an error text when
// the window or its page could not be set up. Main thread, before the game's event loop exists.
[[nodiscard]] zb::Result<LaunchOutcome> run(const LauncherSettings& settings);
// The same with the caller's services (tests, the test program); unset members get the program's.
[[nodiscard]] zb::Result<LaunchOutcome> run(const LauncherSettings& settings,
                                            const LauncherServices& services);

}  // namespace launcher

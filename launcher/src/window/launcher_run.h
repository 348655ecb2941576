// The launcher's run with the window-system and browser choices a caller may replace: tests run
// it on the fake window kind, or hand it a browser of their choice.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "launcher/src/window/launcher.h"
#include "launcher/src/window/launcher_view.h"
#include "platform/browser/switches.h"
#include "platform/window/event_loop.h"
#include "platform/window/window.h"

namespace launcher {

struct WindowChoices {
  // The launcher's own event loop; the window layer's kind for this system when unset.
  std::function<zb::Result<std::unique_ptr<zplatform::window::EventLoop>>()> make_loop;
  // Sees the window once it exists (tests read a fake window's record through it).
  std::function<void(const std::shared_ptr<zplatform::window::Window>&)> window_made;
  std::string browser_executable{zplatform::browser::kChromiumPath};
};

// `run` with the caller's window choices; a fault inside gives the error "panic".
[[nodiscard]] zb::Result<LaunchOutcome> RunWithChoices(const LauncherSettings& settings,
                                                       const LauncherServices& services,
                                                       const WindowChoices& choices);

// The whole life of the window, without the catch of faults.
[[nodiscard]] zb::Result<LaunchOutcome> RunLauncherWindow(const LauncherSettings& settings,
                                                          const LauncherServices& services,
                                                          const WindowChoices& choices);

}  // namespace launcher

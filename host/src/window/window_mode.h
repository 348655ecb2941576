// The game window's three modes (windowed, borderless fullscreen, exclusive fullscreen), the state
// that remembers how to go back and forth between them, and the one routine that switches:
// ApplyWindowMode. The pump decides when a switch happens (Alt+Enter, page requests, leaving and
// re-entering the front); this file decides how. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "host/src/product/host_json.h"
#include "platform/window/geometry.h"
#include "platform/window/monitor.h"

namespace zantrel_host {

struct App;

enum class WindowMode : uint8_t { kWindowed = 0, kBorderless = 1, kExclusive = 2 };

// "windowed", "borderless", "exclusive": the names of log lines, host.json and page messages.
std::string_view WindowModeName(WindowMode mode);

// The launcher's fullscreen choice (product mode).
enum class LauncherFullscreen : uint8_t { kNone, kWindowed, kFullscreen };

// A page's pending window request: a mode and, for windowed and exclusive, a size.
struct WindowRequest {
  WindowMode mode = WindowMode::kWindowed;
  std::optional<zplatform::window::Size> size;
};

// What the product record carries of the window between runs and switches. Sizes and positions
// are physical pixels.
struct WindowModeState {
  WindowMode window_mode = WindowMode::kWindowed;
  // The fullscreen mode Alt+Enter returns to: borderless or exclusive.
  WindowMode fullscreen_mode = WindowMode::kBorderless;
  // The display mode last asked for or applied for exclusive fullscreen.
  std::optional<zplatform::window::Size> exclusive_mode;
  // Exclusive was asked for before the window was first in front.
  bool exclusive_pending = false;
  // Exclusive was left because the window left the front; the pump resumes it.
  bool exclusive_suspended = false;
  bool has_been_in_front = false;
  bool was_maximized = false;
  std::optional<zplatform::window::Point> windowed_position;
  std::optional<zplatform::window::Size> windowed_size;
  // The game monitor's size measured outside exclusive fullscreen (which changes what the monitor
  // reports).
  std::optional<zplatform::window::Size> monitor_size_cache;
  std::optional<WindowRequest> window_request;
  // A page asked for a window-state report.
  bool window_state_report = false;
  bool alt_held = false;
  bool alt_enter_requested = false;
  LauncherFullscreen launcher_fullscreen = LauncherFullscreen::kNone;
  // Product mode: the mode host.json's window section names; none without a section.
  std::optional<WindowMode> saved_mode;
  bool crash_test_fired = false;

  // Fallbacks for failed system queries, each logged once per run: the game monitor last seen
  // (used when the monitor list comes back empty) and whether the failures were reported.
  std::optional<zplatform::window::MonitorInfo> last_monitor;
  bool monitor_failure_logged = false;
  bool geometry_failure_logged = false;
};

// The window section host.json keeps of `state`: an exclusive switch still pending counts as
// exclusive, so that the next run starts in the mode the player chose.
WindowPrefs WindowPrefsOf(const WindowModeState& state);

// Product mode, before the loop: the window section of host.json as the state the window starts
// from: its mode, the last windowed position and client size, and the exclusive display mode.
// Without a section nothing changes.
void TakeWindowSection(WindowModeState& state, const std::optional<WindowPrefs>& section);

// Saves the window section of host.json through the run's product record (none: nothing).
void SaveWindowState(App& app);

// Before the run ends in product mode: the windowed geometry host.json keeps, read from the window
// while it is windowed (a fullscreen window's geometry is not the one to come back to).
void RememberWindowedPlacement(App& app);

// ---- pure arithmetic, testable without a window ---------------------------------------------

struct ClientPlacement {
  zplatform::window::Point position;  // outer top-left corner
  zplatform::window::Size client;
};

// Places a windowed client area of the wanted size on a monitor's work area: the client is
// clipped to what the work area holds less the window frame, but never below 320 x 200; the
// window keeps its position pulled inside the work area, or is centred when its position is
// unknown or its old rectangle lies entirely off the work area.
ClientPlacement PlaceClientArea(const zplatform::window::Rect& work,
                                std::optional<zplatform::window::Point> outer_position,
                                zplatform::window::Size outer_size,
                                zplatform::window::Size client_size,
                                zplatform::window::Size wanted);

// Window sizes from the command line are clamped into this range, so they never wrap when they
// pass through the window library's signed sizes.
inline constexpr uint32_t kMaxRequestedDimension = 32768;
zplatform::window::Size ClampRequestedSize(uint32_t width, uint32_t height);

// ---- on the App's window ---------------------------------------------------------------------

// The monitor the window opens and goes fullscreen on: the primary one. (Nothing here ties the
// rendering adapter to a monitor, so the high-performance adapter's output is never known.) When
// the system lists no monitor, the last one seen is used, or failing that one the size of the
// window's client area; the failure is logged once.
zplatform::window::MonitorInfo GameMonitor(App& app);

// The monitor's desktop size; in exclusive fullscreen the size measured before (the monitor then
// reports the changed display mode).
zplatform::window::Size MonitorSize(App& app, const zplatform::window::MonitorInfo& monitor);

// The monitor's refresh rate, from its display mode of the monitor's current size; none when no
// mode reports one.
std::optional<double> MonitorRefreshHz(App& app, const zplatform::window::MonitorInfo& monitor);

// Among the monitor's display modes of exactly w x h, the one with the highest refresh rate, then
// the most bits per pixel; none when the monitor offers no such mode or has no name.
std::optional<zplatform::window::DisplayMode> ChangeDisplayMode(
    App& app, const zplatform::window::MonitorInfo& monitor, uint32_t width, uint32_t height);

// Switches the window to `mode`. `size` is the display mode wanted for exclusive (none: the
// desktop size) and the client size for windowed (none: the remembered geometry). `resume` is
// true only when the pump re-enters a suspended exclusive mode.
void ApplyWindowMode(App& app, WindowMode mode, std::optional<zplatform::window::Size> size,
                     bool resume);

// App::post_window_state: {"t":"win","mode","monitor":{"w","h"},"modes":[[w,h],...]} to the page
// or HUD (the modes at least 1024 pixels wide, without repeats, widest first); nothing without one.
void PostWindowState(App& app);

// When the window is in exclusive fullscreen, takes it out (restoring the desktop display mode).
// A borderless window stays borderless.
void LeaveExclusiveFullscreen(App& app);

}  // namespace zantrel_host

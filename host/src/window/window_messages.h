// Every text of the game window, its input, the pump and the tick pacing that a user reads: the
// "[host] " lines on stderr and the set-up errors. Code and tests refer to these names.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace zantrel_host::window_msg {

inline constexpr std::string_view kWindowTitle = "Quillane";

// Joins the two numbers with a bare "x", so 1920 and 1080 give "1920x1080". The fullscreen,
// exclusive and client lines below build on it, and ApplyWindowMode passes its result to
// NoExclusiveMode, so a change of format shows in all of those lines.
inline std::string SizeText(uint32_t width, uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// ---- set-up ------------------------------------------------------------------------------------

inline constexpr std::string_view kOwnSwapchainUnavailable =
    "--swapchain own is not available: this build has no own swapchain yet";
// Info level, once per run.
inline constexpr std::string_view kHeadlessCanvasOwnSwapchain =
    "no display: the canvas presents through the own swapchain's headless target";
// Leaves out the "[host] " prefix because SetupFailed puts it in front; adding it here as well
// would print it twice.
inline std::string CreateWindowFailed(std::string_view error) {
  // The view is copied into a string first because C++17 and C++20 have no operator+ that joins a
  // std::string and a string_view. The same copy appears throughout this header.
  return "create window: " + std::string(error);
}
// Printed after "[host] " like every set-up error.
inline std::string SetupFailed(std::string_view error) { return "[host] " + std::string(error); }
// The page layer's picture could not reach the window (said once per run).
inline std::string PageLayerShowFailed(std::string_view error) {
  return "[host] DirectComposition: " + std::string(error);
}

// ---- window modes ------------------------------------------------------------------------------

// `monitor_name` empty: the monitor has none.
inline std::string FullscreenStart(std::string_view mode, std::string_view monitor_name,
                                   uint32_t width, uint32_t height, int32_t x, int32_t y) {
  // For a borderless start on a nameless 1920x1080 monitor at the origin this gives "[host]
  // borderless fullscreen on (unnamed monitor) 1920x1080 0,0". Positions are signed, so a monitor
  // left of the origin prints a minus sign.
  return "[host] " + std::string(mode) + " fullscreen on " +
         (monitor_name.empty() ? std::string("(unnamed monitor)") : std::string(monitor_name)) +
         " " + SizeText(width, height) + " " + std::to_string(x) + "," + std::to_string(y);
}
// ApplyWindowMode writes this and returns before it changes the window or the mode state.
inline std::string ModeIgnoredInBackground(std::string_view mode) {
  return "[host] window mode " + std::string(mode) + " ignored (background run)";
}
// `size` empty: none was given.
inline std::string NoExclusiveMode(std::string_view size) {
  // ApplyWindowMode writes this after both the requested size and the desktop size gave no display
  // mode, yet only the requested one is named. A request for 1234x777 reads "[host] no exclusive
  // display mode 1234x777: borderless".
  return "[host] no exclusive display mode " +
         (size.empty() ? std::string("(none)") : std::string(size)) + ": borderless";
}
inline std::string WindowModeLine(std::string_view mode) {
  return "[host] window " + std::string(mode);
}
// The size is that of the display mode really chosen, which can differ from the one asked for.
inline std::string WindowExclusiveLine(uint32_t width, uint32_t height) {
  return "[host] window exclusive " + SizeText(width, height);
}
// Mixes two rectangles on purpose: the size is the client area, while PlaceWindowed passes the
// position of the outer frame.
inline std::string WindowClientLine(uint32_t width, uint32_t height, int32_t x, int32_t y) {
  return "[host] window client " + SizeText(width, height) + " at " + std::to_string(x) + "," +
         std::to_string(y);
}
// `mode` is the mode that was tried after any fallback, so an exclusive request that fell back and
// then failed is reported as borderless. Failing to return to windowed uses this line too.
inline std::string FullscreenFailed(std::string_view mode, std::string_view error) {
  return "[host] window " + std::string(mode) + " failed: " + std::string(error);
}
// GameMonitor sets monitor_failure_logged before writing this, so repeated failures add no further
// lines while the flag stays set.
inline constexpr std::string_view kMonitorQueryFailed =
    "[host] the system lists no monitor: using the last one seen";
inline constexpr std::string_view kGeometryQueryFailed =
    "[host] the window's position cannot be read: using its last known geometry";

// ---- input -------------------------------------------------------------------------------------

inline std::string WindowFocusLine(bool focused) {
  // The literal is wrapped in std::string because the choice on the right yields a plain character
  // pointer, and two pointers cannot be added.
  return std::string("[host] window focus ") + (focused ? "true" : "false");
}
inline std::string WindowKeyLine(std::string_view type, std::string_view code) {
  return "[host] window key " + std::string(type) + " " + std::string(code);
}
inline std::string MouseLine(uint32_t button, bool pressed, bool to_page, bool locked) {
  auto flag = [](bool b) { return b ? std::string("true") : std::string("false"); };
  // Button 0 pressed while the pointer is locked and the page does not get it reads "[host] mouse
  // 0 down=true to_page=false locked=true".
  return "[host] mouse " + std::to_string(button) + " down=" + flag(pressed) +
         " to_page=" + flag(to_page) + " locked=" + flag(locked);
}
inline constexpr std::string_view kLockNotInFront =
    "[host] lockPointer ignored: the window is not in front";
inline constexpr std::string_view kLockWhyNotInFront = "window not in front";

// ---- pump --------------------------------------------------------------------------------------

inline std::string WindowStateLine(std::string_view from, std::string_view to, bool boost) {
  return "[host] window state " + std::string(from) + " -> " + std::string(to) + " (prio " +
         (boost ? "boost" : "default") + ")";
}
inline constexpr std::string_view kAltEnterIgnored = "[host] Alt+Enter ignored (background run)";
inline constexpr std::string_view kPendingExclusiveNow =
    "[host] in front: the pending exclusive fullscreen now";
inline constexpr std::string_view kExclusiveSuspended =
    "[host] exclusive fullscreen suspended (window left the front): desktop mode, minimised";
inline constexpr std::string_view kExclusiveResumed = "[host] exclusive fullscreen resumed";
inline std::string AliveLine(bool front, std::string_view state, uint64_t frames, bool locked,
                             std::string_view processes) {
  // `processes` is appended unchanged after one space, so an empty text leaves the line ending in
  // a space.
  return std::string("[host] alive front=") + (front ? "true" : "false") +
         " state=" + std::string(state) + " frames=" + std::to_string(frames) +
         " locked=" + (locked ? "true" : "false") + " " + std::string(processes);
}
inline std::string FirstFrameLine(int64_t ms) {
  return "[host] first frame " + std::to_string(ms) + " ms since start";
}
inline std::string FramesReachedLine(uint64_t frames, int64_t ms) {
  return "[host] --frames " + std::to_string(frames) + ": " + std::to_string(ms) +
         " ms since start";
}
inline std::string CrashTestLine(std::string_view mode) {
  return "[host] --crash-test " + std::string(mode);
}
inline constexpr std::string_view kCrashTestPanic = "--crash-test panic";
// A fault: page runs always build their own swapchain before the loop pumps them.
inline constexpr std::string_view kPageWithoutOwnSwapchain = "page mode without its own swapchain";

// ---- page messages -----------------------------------------------------------------------------

inline std::string WirePageLine(std::string_view href_json) {
  // The text goes in exactly as given; any quoting or escaping must already have been done by the
  // caller.
  return "[host] wire: page " + std::string(href_json);
}
inline std::string WireErrorLine(std::string_view error) {
  return "[host] wire: " + std::string(error);
}
inline std::string OutFileFailed(std::string_view error) {
  return "[host] --out: " + std::string(error);
}
inline constexpr std::string_view kStartOkFrames = "the page drew 300 frames";
inline constexpr std::string_view kStartOkWireFrames = "300 frames";
// The "error" member of the result a renderer failure ends the run with.
inline constexpr std::string_view kProcessFailedResult = "WebView2 process failed";

// ---- tick pacing -------------------------------------------------------------------------------

inline std::string TickPipelineLine(bool on, double p50_ms, double p90_ms, double period_ms,
                                    double repeated_percent) {
  // snprintf never writes past this buffer and always ends the text with a zero. An extremely
  // large value would therefore shorten the line, not overrun the array.
  char numbers[160];
  // `repeated_percent` is already a percentage, not a fraction. Inputs 2.34, 5.06, 16.67 and 1.2
  // print as p50 2.3, p90 5.1, period 16.7 and 1 %, and the doubled percent sign yields a single
  // one.
  std::snprintf(numbers, sizeof numbers,
                " (fifo auto): serial cost p50 %.1f p90 %.1f ms, period %.1f ms, %.0f %% vblanks "
                "repeated",
                p50_ms, p90_ms, period_ms, repeated_percent);
  return std::string("[host] tick pipeline ") + (on ? "on" : "off") + numbers;
}

}  // namespace zantrel_host::window_msg

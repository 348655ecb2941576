// Texts of the launcher window and its page protocol.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace launcher::msg {

// ---- the window
inline constexpr std::string_view kWindowTitle = "Quillane";
// The parentheses stay even when browser_args is empty, and " boot" is added after them only for a
// boot run.
inline std::string Starting(std::string_view url, std::string_view browser_args, bool boot) {
  return "[host] launcher: " + std::string(url) + " (WebView2 args: " + std::string(browser_args) +
         ")" + (boot ? " boot" : "");
}
inline std::string WindowShown(int64_t ms) {
  return "[host] launcher: window shown at " + std::to_string(ms) + " ms";
}
// Unlike the two texts above, this one starts with the name of the failing call and has no "[host]
// launcher: " prefix.
inline std::string CreateWindowFailed(std::string_view why) {
  return "CreateWindowExW: " + std::string(why);
}
inline std::string ControllerFailed(std::string_view why) {
  return "WebView2 controller: " + std::string(why);
}
inline constexpr std::string_view kControllerNoResult = "WebView2 controller: no result";
inline constexpr std::string_view kControllerNull = "WebView2 controller: null";
inline std::string WebViewFailed(std::string_view why) { return "CoreWebView2: " + std::string(why); }
inline std::string SetIsVisibleFailed(std::string_view why) {
  return "SetIsVisible: " + std::string(why);
}
inline std::string SettingsFailed(std::string_view why) { return "Settings: " + std::string(why); }
inline std::string ProtocolCallFailed(std::string_view why) {
  return "[host] launcher: DevTools protocol call failed: " + std::string(why);
}
inline std::string AddScriptFailed(std::string_view why) {
  return "AddScriptToExecuteOnDocumentCreated: " + std::string(why);
}
inline std::string NavigateFailed(std::string_view why) { return "Navigate: " + std::string(why); }
inline constexpr std::string_view kPanic = "panic";
// Recorded as the outcome's error both when an event handler throws and when the timer's tick
// does. What was thrown is not part of the text.
inline constexpr std::string_view kPanicInWindowProcedure = "panic in the launcher window procedure";
inline constexpr std::string_view kDevToolsHeadless =
    "[host] launcher: ZANTREL_DEVTOOLS=1: DevTools asked for, but a headless view has no DevTools "
    "window";

// ---- the page protocol
inline std::string PanicInCallback(std::string_view what) {
  return "panic in a launcher callback: " + std::string(what);
}
// Logged in place of recording a Play outcome, so the launcher stays open after a refused request.
inline constexpr std::string_view kPlayRefused =
    "[host] launcher: play ignored (boot: the game is not installed yet)";
inline constexpr std::string_view kLogsNotOpened =
    "[host] launcher: open logs (background: not opened)";
// The bool returned by the update feed's Recheck picks between this line and the next.
inline constexpr std::string_view kRecheckStarted = "[host] launcher: recheck started";
inline constexpr std::string_view kRecheckSkipped =
    "[host] launcher: recheck skipped (running / downloaded)";
// Nothing is shortened here: the navigation handler cuts `shown` to its first 120 characters
// before the call.
inline std::string NavigationBlocked(std::string_view allowed_origin, std::string_view shown) {
  return "[host] launcher: navigation off " + std::string(allowed_origin) + " blocked: " +
         std::string(shown);
}
// Counted from the view's start time and logged for the first successful load on the allowed
// origin, not for later ones.
inline std::string PageLoaded(int64_t ms) {
  return "[host] launcher: page loaded at " + std::to_string(ms) + " ms";
}
// The status is the browser layer's error value cast to int, logged before the offline page is put
// up.
inline std::string PageFailed(int status) {
  return "[host] launcher: page failed (web error " + std::to_string(status) +
         "): the offline page";
}
inline constexpr std::string_view kUpdateHandOver =
    "[host] launcher: an update is downloaded: restarting into it";

}  // namespace launcher::msg

// Texts of the browser environment, the link policy, the page's init script, the page layer and
// the page view set-up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zantrel_host::msg {

// The closing question points the reader at a likely cause, as `why` alone may not name it.
inline std::string EnvironmentFailed(std::string_view why) {
  return "WebView2 environment: " + std::string(why) + " (WebView2 Runtime installed?)";
}
inline constexpr std::string_view kEnvironmentNoResult = "WebView2 environment: no result";
inline constexpr std::string_view kEnvironmentNull = "WebView2 environment: null";

// Adds `shown` as it is: the caller must already have cut and escaped it. The same text serves for
// every refusal, so an http address with a space in it is reported this way too.
inline std::string LinkDropped(std::string_view shown) {
  return "[host] off-origin link dropped (not http / https): " + std::string(shown);
}
// The address is logged whole and unescaped. That holds because the link policy gets here only
// after refusing control characters, so the text cannot break the line.
inline std::string LinkNotOpened(std::string_view address) {
  return "[host] off-origin link -> system browser (background: not opened): " +
         std::string(address);
}
inline std::string LinkOpened(std::string_view address) {
  return "[host] off-origin link -> system browser: " + std::string(address);
}

// Carries no "[host] " prefix, unlike the link lines; it becomes an error message, for example
// "--wire-init /x/missing.js: No such file or directory".
inline std::string InitFileUnreadable(std::string_view path, std::string_view why) {
  return "--wire-init " + std::string(path) + ": " + std::string(why);
}

// ---- the page layer (each set-up error is printed by the caller after "[host] ")
inline std::string ViewFailed(std::string_view why) {
  return "WebView2 composition controller: " + std::string(why);
}
inline std::string FolderMappingFailed(std::string_view why) {
  return "SetVirtualHostNameToFolderMapping: " + std::string(why);
}
inline std::string InitScriptFailed(std::string_view why) {
  return "AddScriptToExecuteOnDocumentCreated: " + std::string(why);
}
// This line and the ones below for blocked navigation, new windows and the keyboard bring their
// own "[host] ", so a caller must not add it again.
inline std::string ProcessFailedLine(std::string_view text) {
  return "[host] WebView2 process failed: " + std::string(text);
}
inline std::string NavigationBlocked(std::string_view allowed_origin, std::string_view shown) {
  return "[host] navigation off " + std::string(allowed_origin) + " blocked: " + std::string(shown);
}
inline std::string NewWindowBlocked(std::string_view shown) {
  return "[host] new window blocked: " + std::string(shown);
}
// True names the page's view as the keyboard's owner, false the game. The parentheses are needed
// because + binds tighter than ?:.
inline std::string KeyboardLine(bool page) {
  return std::string("[host] keyboard -> ") + (page ? "WebView2" : "game");
}

// ---- the page view set-up
inline std::string PagePathUnusable(std::string_view path, std::string_view why) {
  // ResolvePage passes the path without its query, so "missing.html?x=1" is reported as "--hud
  // missing.html: ...".
  return "--hud " + std::string(path) + ": " + std::string(why);
}
inline constexpr std::string_view kNoParentFolder = "--hud: no parent folder";
// Returned for page runs only; an overlay page may lie anywhere.
inline constexpr std::string_view kPageOutsideCwd = "--wire: the page must be under the cwd";
inline std::string BrowserArgsLine(std::string_view args) {
  return "[host] wire: WebView2 args: " + std::string(args);
}
// Both times are whole milliseconds: 120 and 900 give "ready in 120 ms (900 ms since start)".
inline std::string ReadyLine(int64_t ms, int64_t since_start_ms, std::string_view address) {
  return "[host] HUD WebView2 ready in " + std::to_string(ms) + " ms (" +
         std::to_string(since_start_ms) + " ms since start): " + std::string(address);
}
inline constexpr std::string_view kNoEventLoopProxy = "no event loop proxy";
inline constexpr std::string_view kNoOwnSwapchain = "no own swapchain";
inline std::string CrossAdapterLine(uint32_t latency, uint64_t cap) {
  return "[host] cross-adapter present: latency " + std::to_string(latency) + ", canvas cap " +
         std::to_string(cap) + " px";
}

}  // namespace zantrel_host::msg

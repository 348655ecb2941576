// Texts of the browser environment, the link policy and the page's init script.
#pragma once

#include <string>
#include <string_view>

namespace zantrel_host::msg {

inline std::string EnvironmentFailed(std::string_view why) {
  return "WebView2 environment: " + std::string(why) + " (WebView2 Runtime installed?)";
}
inline constexpr std::string_view kEnvironmentNoResult = "WebView2 environment: no result";
inline constexpr std::string_view kEnvironmentNull = "WebView2 environment: null";

inline std::string LinkDropped(std::string_view shown) {
  return "[host] off-origin link dropped (not http / https): " + std::string(shown);
}
inline std::string LinkNotOpened(std::string_view address) {
  return "[host] off-origin link -> system browser (background: not opened): " +
         std::string(address);
}
inline std::string LinkOpened(std::string_view address) {
  return "[host] off-origin link -> system browser: " + std::string(address);
}

inline std::string InitFileUnreadable(std::string_view path, std::string_view why) {
  return "--wire-init " + std::string(path) + ": " + std::string(why);
}

}  // namespace zantrel_host::msg

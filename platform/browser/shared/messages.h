// Texts of the shared buffer's transport.
#pragma once

#include <string>
#include <string_view>

namespace zplatform::browser::shared::msg {

inline std::string ListenFailed(std::string_view why) {
  return "could not open the transport's loopback listener: " + std::string(why);
}
inline std::string CreateFailed(size_t bytes, std::string_view why) {
  return "CreateSharedBuffer " + std::to_string(bytes) + ": " + std::string(why);
}
// A page broke the transport's rules: one line, then the transport is closed.
inline std::string Violation(std::string_view what) {
  return "[host] wire: the page's transport broke off: " + std::string(what);
}
inline constexpr std::string_view kBadFrame = "a malformed frame";
inline constexpr std::string_view kBadRecord = "a malformed record";
inline constexpr std::string_view kRingGap = "ring words that do not continue the stream";
inline constexpr std::string_view kRingTooLong = "more ring words than the ring holds";
inline constexpr std::string_view kForeignWord = "a store to a word the page does not own";

}  // namespace zplatform::browser::shared::msg

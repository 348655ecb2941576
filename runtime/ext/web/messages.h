// Every text that the web extension's native ops show scripts.
#pragma once

#include <string>
#include <string_view>

namespace zrt::ext::msg {

inline constexpr std::string_view kNowNotPermitted =
    "performance.now() is not permitted: the runtime was created without the timers permission";
// A DataCloneError for an object the serializer cannot copy, in the serializer's own words.
inline std::string NotCloneable(std::string_view constructor_name) {
  return "#<" + std::string(constructor_name) + "> could not be cloned.";
}
inline constexpr std::string_view kExpectedString = "Expected a string";
inline constexpr std::string_view kExpectedUint8Array = "Expected a Uint8Array";

}  // namespace zrt::ext::msg

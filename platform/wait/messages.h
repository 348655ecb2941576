// Texts of the wait layer that reach a user (through the errors it returns).
#pragma once

#include <string>
#include <string_view>

namespace zplatform::wait::messages {

inline std::string EventFdFailed(std::string_view what, std::string_view reason) {
  return "cannot create the " + std::string(what) + " eventfd: " + std::string(reason);
}

inline constexpr std::string_view kWakeEventName = "wake";
inline constexpr std::string_view kCountingEventName = "counting";

}  // namespace zplatform::wait::messages

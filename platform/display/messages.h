// Texts of the display layer.
#pragma once

#include <string_view>

namespace zdisplay::msg {

inline constexpr std::string_view kSimulatedWaitFailed = "simulated vblank wait failed";

}  // namespace zdisplay::msg

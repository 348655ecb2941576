// Texts of the swapchain-statistics layer.
#pragma once

#include <string_view>

namespace zswapchain::msg {

inline constexpr std::string_view kFakeFailure = "fake swapchain statistics failure";

}  // namespace zswapchain::msg

// Texts of the composition layer.
#pragma once

#include <string_view>

namespace zcompose::msg {

inline constexpr std::string_view kNoWindow = "there is no window to compose into";

}  // namespace zcompose::msg

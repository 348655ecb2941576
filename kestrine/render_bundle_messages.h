// Texts of the render bundle family.
#pragma once

#include <string_view>

namespace kestrine::msg {

// A second finish() of a bundle encoder.
inline constexpr std::string_view kBundleEncoderEnded =
    "In a bundle parameter: Render bundle encoder has already ended";

}  // namespace kestrine::msg

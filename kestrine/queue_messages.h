// Texts of the queue family.
#pragma once

#include <string_view>

namespace kestrine::msg {

// writeTexture's data: anything but an ArrayBuffer or a view of one.
inline constexpr std::string_view kExpectedBufferOrView = "expected ArrayBuffer or ArrayBufferView";
inline constexpr std::string_view kBufferMissing = "buffer missing";

}  // namespace kestrine::msg

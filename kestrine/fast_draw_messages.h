// Texts of the per-draw fast ops: what their slow entries throw for a value of the wrong type.
// Only a script that calls the ops itself can see them; the wrappers never pass such values.
#pragma once

#include <string_view>

namespace kestrine::msg {

inline constexpr std::string_view kFastOpExpectedU32 = "expected u32";
inline constexpr std::string_view kFastOpExpectedI32 = "expected i32";
inline constexpr std::string_view kFastOpExpectedF64 = "expected f64";
inline constexpr std::string_view kFastOpExpectedOffsets = "expected typed ArrayBufferView";
inline constexpr std::string_view kFastOpBufferMissing = "buffer missing";

}  // namespace kestrine::msg

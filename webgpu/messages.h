// The texts of the WebGPU vocabulary: required limits that cannot be read (worded as a JSON
// reader's errors), what the limits' JSON reader expects, and the join of an implementation
// error's texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zwebgpu::msg {

// A required limit given as `undefined`.
inline std::string LimitUnitValue(bool wide) {
  return std::string("invalid type: unit value, expected ") + (wide ? "u64" : "u32");
}
// A 32-bit limit given a larger value.
inline std::string LimitTooLarge(uint64_t value) {
  return "invalid value: integer `" + std::to_string(value) + "`, expected u32";
}

// What the limits' JSON reader expects when the value is neither an object nor an array.
inline constexpr std::string_view kLimitsRecord = "struct Limits";

// The message of a validation error whose texts are all empty.
inline constexpr std::string_view kEmptyErrorChain = "validation error";
// The join of one error text and the text of its source.
inline constexpr std::string_view kErrorChainSeparator = ": ";

}  // namespace zwebgpu::msg

// The texts of the limits record: a device request's required limits that cannot be read,
// worded as a JSON reader's errors.
#pragma once

#include <cstdint>
#include <string>

namespace kestrine::msg {

// A required limit given as `undefined`.
inline std::string LimitUnitValue(bool wide) {
  return std::string("invalid type: unit value, expected ") + (wide ? "u64" : "u32");
}
// A 32-bit limit given a larger value.
inline std::string LimitTooLarge(uint64_t value) {
  return "invalid value: integer `" + std::to_string(value) + "`, expected u32";
}

}  // namespace kestrine::msg

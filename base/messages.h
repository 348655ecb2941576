// The texts of base's readers that reach a user: the reasons a strict JSON reader gives when a
// value has the wrong kind, length or range. Each exact text is written once here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zb::msg {

// `found` names the kind and, for scalars, the value, e.g. "float 2.0".
inline std::string JsonInvalidType(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}
inline std::string JsonInvalidLength(size_t found, size_t expected_at_most) {
  return "invalid length " + std::to_string(found) + ", expected at most " +
         std::to_string(expected_at_most) + " elements";
}
inline std::string JsonInvalidValue(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

}  // namespace zb::msg

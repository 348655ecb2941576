// Texts of the present-target adapters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zvendor::msg {

inline constexpr std::string_view kNullTarget = "the vendor returned no present target";
inline constexpr std::string_view kNotPresentTarget = "the vendor object is not a present target";
inline constexpr std::string_view kNullArgument = "null argument";

// A failed call into a vendor's present target: its own text when it gave one.
inline std::string VendorCallFailed(std::string_view call, int32_t result,
                                    std::string_view text) {
  std::string out = std::string(call) + " failed (" + std::to_string(result) + ")";
  if (!text.empty()) out += ": " + std::string(text);
  return out;
}

}  // namespace zvendor::msg

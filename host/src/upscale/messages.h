// Texts of the vendor libraries that a user reads: why one is unavailable.
#pragma once

#include <string>
#include <string_view>

namespace zantrel_host::msg {

// Vendor libraries that this build cannot load yet.
inline std::string VendorLibraryNotFound(std::string_view file) {
  return std::string(file) + " not found beside the executable";
}
inline std::string VendorLibraryNotLoadable(std::string_view file) {
  return std::string(file) + " is beside the executable, but this build cannot load it";
}

}  // namespace zantrel_host::msg

// Loading one vendor library: every file of its row must lie beside the executable as a regular
// file and carry a valid signature of a trusted vendor key; then the row's library is loaded from
// the verified copy and its exports are resolved in the row's order.
//
// A loaded library stays loaded, and its memfd open, for the life of the process: the dynamic
// loader knows an object by its path name, so a later /proc/self/fd/N naming a reused descriptor
// number would hand back the earlier library.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "base/result.h"
#include "platform/signature/trust.h"
#include "platform/vendor/vendor_rows.h"

namespace zvendor {

struct VendorLibrary {
  void* module = nullptr;      // never closed
  std::vector<void*> exports;  // in the row's order
};

struct LoadHooks {
  // Runs after every check passed, right before the verified copy is loaded (tests).
  std::function<void()> before_load;
};

[[nodiscard]] zb::Result<VendorLibrary> LoadVendorLibrary(const VendorRow& row,
                                                          const std::filesystem::path& exe_dir,
                                                          const zsig::TrustTable& trust,
                                                          const LoadHooks& hooks = {});

}  // namespace zvendor

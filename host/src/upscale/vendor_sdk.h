// The vendor libraries behind --sl, --fsr and --xess, as start-up loads them: from the
// executable's folder only, each file signed by a key this build trusts (platform/vendor). A
// loaded binding holds the library's exports for the life of the process; what the host then
// calls in each library belongs to that binding.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "host/src/upscale/ffx.h"
#include "host/src/upscale/streamline.h"
#include "host/src/upscale/xess.h"
#include "platform/signature/trust.h"
#include "platform/vendor/vendor_library.h"

namespace zantrel_host {

// The FidelityFX loader's five entry points, in load order (ffxCreateContext, ffxDestroyContext,
// ffxConfigure, ffxQuery, ffxDispatch). Immutable once loaded.
struct Ffx {
  std::filesystem::path dir;
  zvendor::VendorLibrary library;
  FfxApi api;
};

// The bindings are shared, by reference count, between start-up, the upscaler registry and frame
// generation. Dropping the last reference frees only the record: a vendor library stays loaded
// for the life of the process.
using SharedFfx = std::shared_ptr<const Ffx>;
using SharedXess = std::shared_ptr<Xess>;

// Sets the FidelityFX message switch (ZANTREL_FFX_LOG) first, then loads.
[[nodiscard]] zb::Result<SharedFfx> LoadFfx(const std::filesystem::path& exe_dir,
                                            const zsig::TrustTable& trust);
[[nodiscard]] zb::Result<SharedXess> LoadXess(const std::filesystem::path& exe_dir,
                                              const zsig::TrustTable& trust);

}  // namespace zantrel_host

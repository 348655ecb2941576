/*
 * Loads the FidelityFX and XeSS libraries and binds their exports into shared records; a failed
 * load returns its error before any export is bound.
 */
#include "host/src/upscale/vendor_sdk.h"

#include <string>

#include "platform/vendor/abi/zv_xess.h"
#include "platform/vendor/vendor_rows.h"

namespace zantrel_host {

zb::Result<SharedFfx> LoadFfx(const std::filesystem::path& exe_dir,
                              const zsig::TrustTable& trust) {
  SetFfxLogFromEnvironment();
  auto ffx = std::make_shared<Ffx>();
  TRY_ASSIGN(ffx->library, zvendor::LoadVendorLibrary(zvendor::kFfxRow, exe_dir, trust));
  ffx->api = FfxApiOf(ffx->library);
  ffx->dir = exe_dir;
  return SharedFfx(std::move(ffx));
}

// A library that loads but cannot tell its version is still usable: `version` just stays empty.
// Only a result of exactly 0 counts here, so a positive warning leaves it empty too.
zb::Result<SharedXess> LoadXess(const std::filesystem::path& exe_dir,
                                const zsig::TrustTable& trust) {
  auto xess = std::make_shared<Xess>();
  TRY_ASSIGN(xess->library, zvendor::LoadVendorLibrary(zvendor::kXessRow, exe_dir, trust));
  xess->api = XessApiOf(xess->library);
  ZvXessVersion version{};
  if (xess->api.get_version(&version) == 0) {
    xess->version = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                    std::to_string(version.patch);
  }
  return xess;
}

}  // namespace zantrel_host

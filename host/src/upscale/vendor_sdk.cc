#include "host/src/upscale/vendor_sdk.h"

#include <string>

#include "platform/vendor/abi/zv_xess.h"
#include "platform/vendor/vendor_rows.h"

namespace zantrel_host {
namespace {

template <typename Fn>
Fn As(void* symbol) {
  return reinterpret_cast<Fn>(symbol);
}

}  // namespace

zb::Result<Streamline> InitStreamline(const std::filesystem::path& exe_dir,
                                      const zsig::TrustTable& trust) {
  zvendor::VendorLibrary library;
  TRY_ASSIGN(library, zvendor::LoadVendorLibrary(zvendor::kStreamlineRow, exe_dir, trust));
  const auto& e = library.exports;
  Streamline sl;
  sl.module = library.module;
  sl.init = As<ZvSlInit>(e[0]);
  sl.shutdown = As<ZvSlShutdown>(e[1]);
  sl.is_feature_supported = As<ZvSlIsFeatureSupported>(e[2]);
  sl.is_feature_loaded = As<ZvSlIsFeatureLoaded>(e[3]);
  sl.set_device = As<ZvSlSetD3DDevice>(e[4]);
  sl.upgrade_interface = As<ZvSlUpgradeInterface>(e[5]);
  sl.get_feature_function = As<ZvSlGetFeatureFunction>(e[6]);
  sl.get_new_frame_token = As<ZvSlGetNewFrameToken>(e[7]);
  sl.set_constants = As<ZvSlSetConstants>(e[8]);
  sl.evaluate_feature = As<ZvSlEvaluateFeature>(e[9]);
  sl.free_resources = As<ZvSlFreeResources>(e[10]);
  sl.get_feature_version = As<ZvSlGetFeatureVersion>(e[11]);
  return sl;
}

zb::Result<SharedFfx> LoadFfx(const std::filesystem::path& exe_dir,
                              const zsig::TrustTable& trust) {
  SetFfxLogFromEnvironment();
  auto ffx = std::make_shared<Ffx>();
  TRY_ASSIGN(ffx->library, zvendor::LoadVendorLibrary(zvendor::kFfxRow, exe_dir, trust));
  ffx->api = FfxApiOf(ffx->library);
  ffx->dir = exe_dir;
  return SharedFfx(std::move(ffx));
}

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

#include "host/src/upscale/vendor_sdk.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "host/src/process/executable_path.h"
#include "host/src/upscale/messages.h"

namespace zantrel_host {
namespace {

constexpr std::string_view kStreamlineFile = "libsl.interposer.so";
constexpr std::string_view kFfxFile = "libamd_fidelityfx_loader_dx12.so";
constexpr std::string_view kXessFile = "libxess.so";

zb::Error Unavailable(std::string_view file) {
  std::error_code ec;
  const auto exe = ExecutablePath();
  const bool present = exe && std::filesystem::exists(exe->parent_path() / file, ec);
  return zb::MakeError(zb::ErrorKind::kUnavailable, present ? msg::VendorLibraryNotLoadable(file)
                                                            : msg::VendorLibraryNotFound(file));
}

}  // namespace

zb::Result<Streamline> InitStreamline() { return Unavailable(kStreamlineFile); }
zb::Result<Ffx> LoadFfx() { return Unavailable(kFfxFile); }
zb::Result<Xess> LoadXess() { return Unavailable(kXessFile); }

}  // namespace zantrel_host

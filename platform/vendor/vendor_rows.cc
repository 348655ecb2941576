/*
 * Fills the three vendor rows with constant data. Each row's spans only view the arrays here,
 * which have static storage, so the views stay valid for the life of the program.
 */
#include "platform/vendor/vendor_rows.h"

#include "platform/vendor/messages.h"

namespace zvendor {
namespace {

constexpr std::string_view kStreamlineFiles[] = {"libsl.interposer.so"};
constexpr const char* kStreamlineExports[] = {
    "slInit",           "slShutdown",         "slIsFeatureSupported", "slIsFeatureLoaded",
    "slSetD3DDevice",   "slUpgradeInterface", "slGetFeatureFunction", "slGetNewFrameToken",
    "slSetConstants",   "slEvaluateFeature",  "slFreeResources",      "slGetFeatureVersion"};

// The loader loads the two providers itself; they are only checked here.
constexpr std::string_view kFfxFiles[] = {"libamd_fidelityfx_loader_dx12.so",
                                          "libamd_fidelityfx_upscaler_dx12.so",
                                          "libamd_fidelityfx_framegeneration_dx12.so"};
// Looked up in the loader, because library() returns the first of the three files.
constexpr const char* kFfxExports[] = {"ffxCreateContext", "ffxDestroyContext", "ffxConfigure",
                                       "ffxQuery", "ffxDispatch"};

constexpr std::string_view kXessFiles[] = {"libxess.so"};
constexpr const char* kXessExports[] = {
    "xessGetVersion",       "xessGetIntelXeFXVersion",       "xessD3D12CreateContext",
    "xessD3D12Init",        "xessD3D12Execute",              "xessDestroyContext",
    "xessGetOptimalInputResolution", "xessSetVelocityScale", "xessIsOptimalDriver",
    "xessGetProperties",    "xessSetLoggingCallback"};

}  // namespace

// Initialisers are positional: the first bool is follow_links, the second load_message_full_path,
// so this row accepts symbolic links and reports the full path, unlike the other two. The header's
// extern declarations give these const objects external linkage.
const VendorRow kStreamlineRow{kStreamlineFiles, true, msg::kStreamlineMissing, true,
                               kStreamlineExports};
const VendorRow kFfxRow{kFfxFiles, false, msg::kFfxMissing, false, kFfxExports};
const VendorRow kXessRow{kXessFiles, false, msg::kXessMissing, false, kXessExports};

}  // namespace zvendor

// The XeSS binding: the library's entry points as start-up loaded them, and what the upscaler
// registry asks of them (capability answer, creation, one evaluation, destruction, result names,
// the log callback). Everything but `XessLog` runs on the main thread.
//
// A failure is an error whose kind is kUnavailable exactly when XeSS answered that the device,
// driver or feature is unsupported (-1, -2, -10); every other failure is kInternal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/gpu/handle.h"
#include "platform/vendor/abi/zv_xess.h"
#include "platform/vendor/vendor_library.h"

namespace zantrel_host {

struct XessApi {
  ZvXessGetVersion get_version = nullptr;
  ZvXessGetIntelXeFXVersion get_xefx_version = nullptr;
  ZvXessD3D12CreateContext create_context = nullptr;
  ZvXessD3D12Init init = nullptr;
  ZvXessD3D12Execute execute = nullptr;
  ZvXessDestroyContext destroy_context = nullptr;
  ZvXessGetOptimalInputResolution get_optimal_input_resolution = nullptr;
  ZvXessSetVelocityScale set_velocity_scale = nullptr;
  ZvXessIsOptimalDriver is_optimal_driver = nullptr;
  ZvXessGetProperties get_properties = nullptr;
  ZvXessSetLoggingCallback set_logging_callback = nullptr;
};

// The last capability answer and the device it was made for. The cache holds a reference to that
// device: a released device's address can come back for another one, which must not be handed
// the old answer.
struct XessQueryCache {
  zplatform::gpu::DeviceHandle device;
  nlohmann::json answer;
};

// Shared by reference count with the upscaler registry; the library itself is never unloaded.
struct Xess {
  std::string version;  // "major.minor.patch", or empty when xessGetVersion failed
  zvendor::VendorLibrary library;
  XessApi api;
  XessQueryCache query_cache;  // main thread only

  // The XeSS capability answer for `device`, made once per device.
  nlohmann::json QueryJson(WGPUDevice device);
};

// Entry points in `library`'s export order (xessGetVersion first).
XessApi XessApiOf(const zvendor::VendorLibrary& library);

std::string_view XessResultName(int32_t result);
std::optional<int32_t> ParseXessMode(std::string_view name);

// The adapter `device` runs on.
zplatform::gpu::AdapterHandle XessAdapter(WGPUDevice device);

// The part of an upscaler instance that is XeSS's.
struct XessState {
  ZvXessContext context = nullptr;
  float velocity_scale[2] = {0.0f, 0.0f};
};

struct XessSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

struct XessCreation {
  ZvXessContext context = nullptr;
  XessSize render_size;
  XessSize render_min;
  XessSize render_max;
  double init_ms = 0;
  std::optional<uint64_t> vram_bytes;  // never measured here: WebGPU reports no memory usage
};

// XeSS's initialisation flags from the host's upscaler flags.
uint32_t XessInitFlags(uint32_t host_flags);

[[nodiscard]] zb::Result<ZvXessContext> XessCreateContext(const Xess& xess, WGPUDevice device);
[[nodiscard]] zb::Result<XessCreation> XessCreate(const Xess& xess, WGPUDevice device,
                                                  int32_t quality, uint32_t width,
                                                  uint32_t height, uint32_t init_flags);
// Sets the velocity scale when it changed, then records one evaluation on `list`.
[[nodiscard]] zb::Status XessExecute(const Xess& xess, XessState& state,
                                     const ZvCommandList& list, const ZvXessExecuteParams& params,
                                     float scale_x, float scale_y);
void XessDestroy(const Xess& xess, XessState& state);

// The log callback set on every context: prints "[xess <level>] <message>" to stderr. Any thread.
void XessLog(const char* message, int32_t level);

}  // namespace zantrel_host

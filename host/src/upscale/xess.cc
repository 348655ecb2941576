/*
 * Drives the XeSS library through a table of function pointers taken from its export list.
 * Creation makes a context, asks for the render sizes and then initialises, and each evaluation
 * runs on that context until it is destroyed. The capability query makes a short-lived context of
 * its own and caches the answer with its device. Throughout, a negative result is a failure, while
 * warnings, which are positive, pass as success.
 */
#include "host/src/upscale/xess.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "base/utf8.h"
#include "host/src/process/stderr_writer.h"
#include "host/src/upscale/messages.h"
#include "host/src/upscale/vendor_device.h"

namespace zantrel_host {
namespace {

namespace gpu = zplatform::gpu;

// The cast cannot check the signature, so the type named by the caller has to be the export's real
// one.
template <typename Fn>
Fn As(void* symbol) {
  return reinterpret_cast<Fn>(symbol);
}

// Meant for negative results. For example, -2 from xessD3D12Init gives "xessD3D12Init:
// XESS_RESULT_ERROR_UNSUPPORTED_DRIVER" with kind kUnavailable, while -4 gives kInternal.
zb::Error CallFailed(std::string_view call, int32_t result) {
  const bool unsupported = result == ZV_XESS_ERROR_UNSUPPORTED_DEVICE ||
                           result == ZV_XESS_ERROR_UNSUPPORTED_DRIVER ||
                           result == ZV_XESS_ERROR_UNSUPPORTED;
  return zb::MakeError(unsupported ? zb::ErrorKind::kUnavailable : zb::ErrorKind::kInternal,
                       upscale_msg::XessCallFailed(call, XessResultName(result)));
}

std::string VersionText(const ZvXessVersion& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

}  // namespace

// Binds by position, so the indices must follow the order of the library's export list, which
// needs at least eleven entries. A shifted index would still compile and then call a function
// through the wrong signature.
XessApi XessApiOf(const zvendor::VendorLibrary& library) {
  const auto& e = library.exports;
  XessApi api;
  api.get_version = As<ZvXessGetVersion>(e[0]);
  api.get_xefx_version = As<ZvXessGetIntelXeFXVersion>(e[1]);
  api.create_context = As<ZvXessD3D12CreateContext>(e[2]);
  api.init = As<ZvXessD3D12Init>(e[3]);
  api.execute = As<ZvXessD3D12Execute>(e[4]);
  api.destroy_context = As<ZvXessDestroyContext>(e[5]);
  api.get_optimal_input_resolution = As<ZvXessGetOptimalInputResolution>(e[6]);
  api.set_velocity_scale = As<ZvXessSetVelocityScale>(e[7]);
  api.is_optimal_driver = As<ZvXessIsOptimalDriver>(e[8]);
  api.get_properties = As<ZvXessGetProperties>(e[9]);
  api.set_logging_callback = As<ZvXessSetLoggingCallback>(e[10]);
  return api;
}

// The names leave out the XESS_RESULT_ prefix. They are string literals, so the returned view
// never dangles. A number outside -12 to 2 becomes ERROR_UNKNOWN.
std::string_view XessResultName(int32_t result) {
  switch (result) {
    case 2: return "WARNING_OLD_DRIVER";
    case 1: return "WARNING_NONEXISTING_FOLDER";
    case 0: return "SUCCESS";
    case -1: return "ERROR_UNSUPPORTED_DEVICE";
    case -2: return "ERROR_UNSUPPORTED_DRIVER";
    case -3: return "ERROR_UNINITIALIZED";
    case -4: return "ERROR_INVALID_ARGUMENT";
    case -5: return "ERROR_DEVICE_OUT_OF_MEMORY";
    case -6: return "ERROR_DEVICE";
    case -7: return "ERROR_NOT_IMPLEMENTED";
    case -8: return "ERROR_INVALID_CONTEXT";
    case -9: return "ERROR_OPERATION_IN_PROGRESS";
    case -10: return "ERROR_UNSUPPORTED";
    case -11: return "ERROR_CANT_LOAD_LIBRARY";
    case -12: return "ERROR_WRONG_CALL_ORDER";
    default: return "ERROR_UNKNOWN";
  }
}

// Names match exactly, without trimming or case folding. Note that "ultra" means ultra
// performance, not ultra quality. An unknown or empty name gives no value.
std::optional<int32_t> ParseXessMode(std::string_view name) {
  if (name == "aa" || name == "dlaa" || name == "native") return ZV_XESS_QUALITY_AA;
  if (name == "ultra-quality-plus") return ZV_XESS_QUALITY_ULTRA_QUALITY_PLUS;
  if (name == "ultra-quality") return ZV_XESS_QUALITY_ULTRA_QUALITY;
  if (name == "quality") return ZV_XESS_QUALITY_QUALITY;
  if (name == "balanced") return ZV_XESS_QUALITY_BALANCED;
  if (name == "performance") return ZV_XESS_QUALITY_PERFORMANCE;
  if (name == "ultra" || name == "ultra-performance") return ZV_XESS_QUALITY_ULTRA_PERFORMANCE;
  return std::nullopt;
}

// wgpuDeviceGetAdapter returns a new reference, which the handle takes over. A null device gives
// an empty handle.
gpu::AdapterHandle XessAdapter(WGPUDevice device) {
  return gpu::AdapterHandle(device != nullptr ? wgpuDeviceGetAdapter(device) : nullptr);
}

// Bit 1 works in reverse: XeSS is told of LDR colour when it is absent. Host flags 2 | 8 therefore
// give LDR, inverted depth and auto-exposure together (0x40 + 0x2 + 0x100 = 0x142). Other host
// bits are dropped.
uint32_t XessInitFlags(uint32_t host_flags) {
  uint32_t flags = 0;
  if ((host_flags & 1u) == 0) flags |= ZV_XESS_INIT_LDR_INPUT_COLOR;
  if ((host_flags & 2u) != 0) flags |= ZV_XESS_INIT_INVERTED_DEPTH;
  if ((host_flags & 8u) != 0) flags |= ZV_XESS_INIT_ENABLE_AUTOEXPOSURE;
  return flags;
}

// On success the caller owns the context and must destroy it. The log callback is set straight
// after creation so that later calls on the context can report through it; its result is ignored
// because a context without logging still works.
zb::Result<ZvXessContext> XessCreateContext(const Xess& xess, WGPUDevice device) {
  ZvXessContext context = nullptr;
  // Must stay in scope during the call, as it holds the queue reference behind the pointer passed
  // to the library.
  const VendorDeviceView view(device);
  const ZvResult r = xess.api.create_context(view.get(), &context);
  if (r < 0) return CallFailed("xessD3D12CreateContext", r);
  (void)xess.api.set_logging_callback(context, ZV_XESS_LOGGING_LEVEL_WARNING, &XessLog);
  return context;
}

// On failure nothing is left for the caller to destroy: each error path after the context was made
// destroys it first. On success the context in the result belongs to the caller.
zb::Result<XessCreation> XessCreate(const Xess& xess, WGPUDevice device, int32_t quality,
                                    uint32_t width, uint32_t height, uint32_t init_flags) {
  XessCreation creation;
  TRY_ASSIGN(creation.context, XessCreateContext(xess, device));
  const ZvXess2d output{width, height};
  // Zeroed so that a width the library leaves unset reads as 0 and takes the fallback below.
  ZvXess2d optimal{}, minimum{}, maximum{};
  ZvResult r = xess.api.get_optimal_input_resolution(creation.context, &output, quality, &optimal,
                                                     &minimum, &maximum);
  if (r < 0) {
    (void)xess.api.destroy_context(creation.context);
    return CallFailed("xessGetOptimalInputResolution", r);
  }
  // Anti-aliasing does not upscale, and a width of 0 is no usable answer. Both render at output
  // size with no range: for an output of 300x200, all three sizes become 300x200.
  if (quality == ZV_XESS_QUALITY_AA || optimal.x == 0) optimal = minimum = maximum = output;
  creation.render_size = {optimal.x, optimal.y};
  creation.render_min = {minimum.x, minimum.y};
  creation.render_max = {maximum.x, maximum.y};

  // WebGPU reports no video-memory usage, so there is no before and after to compare.
  const auto start = std::chrono::steady_clock::now();
  // Fields not set below go to the library as zero.
  ZvXessInitParams params{};
  params.output_resolution = output;
  params.quality_setting = quality;
  params.init_flags = init_flags;
  r = xess.api.init(creation.context, &params);
  if (r < 0) {
    (void)xess.api.destroy_context(creation.context);
    return CallFailed("xessD3D12Init", r);
  }
  creation.init_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return creation;
}

zb::Status XessExecute(const Xess& xess, XessState& state, const ZvCommandList& list,
                       const ZvXessExecuteParams& params, float scale_x, float scale_y) {
  // Written as "not equal" so that a NaN always counts as a change.
  if (!(scale_x == state.velocity_scale[0]) || !(scale_y == state.velocity_scale[1])) {
    const ZvResult r = xess.api.set_velocity_scale(state.context, scale_x, scale_y);
    if (r < 0) return CallFailed("xessSetVelocityScale", r);
    // Remembered only after the library accepted it; after a failure the old pair stays, so the
    // next evaluation tries again.
    state.velocity_scale[0] = scale_x;
    state.velocity_scale[1] = scale_y;
  }
  const ZvResult r = xess.api.execute(state.context, &list, &params);
  if (r < 0) return CallFailed("xessD3D12Execute", r);
  return zb::Ok();
}

// Does nothing without a context, so a second call on the same state is harmless. A failure can
// only be logged, and the pointer is cleared even then, so the context is never used or destroyed
// again.
void XessDestroy(const Xess& xess, XessState& state) {
  if (state.context == nullptr) return;
  const ZvResult r = xess.api.destroy_context(state.context);
  if (r < 0) WriteStderrLine(upscale_msg::XessDestroyFailed(XessResultName(r)));
  state.context = nullptr;
}

nlohmann::json Xess::QueryJson(WGPUDevice device) {
  // One entry is kept, so alternating between two devices asks the library each time.
  if (query_cache.device && query_cache.device.get() == device) return query_cache.answer;

  // Stays JSON null when there is no adapter or its info cannot be read.
  nlohmann::json vendor = nullptr;
  bool intel = false;
  if (gpu::AdapterHandle adapter = XessAdapter(device)) {
    WGPUAdapterInfo info{};
    if (wgpuAdapterGetInfo(adapter.get(), &info) == WGPUStatus_Success) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%04x", info.vendorID);
      vendor = hex;
      // 0x8086 is Intel's PCI vendor ID.
      intel = info.vendorID == 0x8086;
      wgpuAdapterInfoFreeMembers(info);
    }
  }
  nlohmann::json answer = nlohmann::json::object();
  answer["version"] = version;
  answer["vendor"] = vendor;
  answer["intel"] = intel;

  // This context exists only to ask the library and is destroyed before the answer returns. A
  // failure to make it becomes part of the answer instead of an error, and is cached like any
  // other.
  auto context = XessCreateContext(*this, device);
  if (!context.ok()) {
    answer["modes"] = nlohmann::json::array();
    answer["status"] = {{"supported", false}, {"result", context.error().message}};
  } else {
    // Reported by name only: an old driver gives WARNING_OLD_DRIVER while "supported" stays true.
    const ZvResult driver = api.is_optimal_driver(*context);
    ZvXessVersion xefx{};
    const ZvResult xefx_result = api.get_xefx_version(*context, &xefx);
    answer["modes"] = {"aa",      "ultra-quality-plus", "ultra-quality", "quality",
                       "balanced", "performance",       "ultra"};
    answer["status"] = {{"supported", true}, {"driver", XessResultName(driver)}};
    // A version of 0.0.0 counts as none, so the key is left out, as it is when the call does not
    // return 0.
    if (xefx_result == 0 && (xefx.major != 0 || xefx.minor != 0 || xefx.patch != 0)) {
      answer["xefx"] = VersionText(xefx);
    }
    (void)api.destroy_context(*context);
  }

  // The cache handle takes over one reference, and the caller keeps its own, so one is added
  // first.
  wgpuDeviceAddRef(device);
  query_cache.device.reset(device);
  query_cache.answer = answer;
  return answer;
}

void XessLog(const char* message, int32_t level) {
  if (message == nullptr) return;
  // Building the text allocates and may throw, and the caller is the library.
  try {
    // Invalid bytes are replaced first, then trailing whitespace is cut so that a message with its
    // own newline prints as one line. The cast to unsigned char matters because isspace is
    // undefined for negative values.
    std::string text = zb::Utf8Lossy(message);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    WriteStderrLine(upscale_msg::XessLogLine(level > 2 ? "error" : "warning", text));
  } catch (...) {
    // Nothing may travel back into the library's thread.
  }
}

}  // namespace zantrel_host

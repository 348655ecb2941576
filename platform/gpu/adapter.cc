/*
 * Obtains a WebGPU adapter for one requested backend, turning the library's asynchronous request
 * into a blocking call. RequestAdapter starts the request, waits on its future and reads the reply
 * that OnAdapter filled in. It then queries the adapter's info and compares the real backend with
 * the requested one, so an adapter of another backend ends as an error. The same conversion from
 * Backend supplies the request, the comparison and the names used in messages.
 */
#include "platform/gpu/adapter.h"

#include "platform/gpu/future_wait.h"
#include "platform/gpu/messages.h"
#include "platform/gpu/string_view.h"

namespace zplatform::gpu {
namespace {

WGPUBackendType ToBackendType(Backend backend) {
  switch (backend) {
    case Backend::kNull:
      return WGPUBackendType_Null;
    case Backend::kVulkan:
      return WGPUBackendType_Vulkan;
  }
  // Reached only by a value outside the enumerators. A new Backend needs its own case, since
  // Undefined in a request leaves the choice of backend to the library.
  return WGPUBackendType_Undefined;
}

struct AdapterReply {
  bool answered = false;
  // Force32 only fixes the enum's width and is no real outcome, so a status that was never set
  // cannot pass for success.
  WGPURequestAdapterStatus status = WGPURequestAdapterStatus_Force32;
  AdapterHandle adapter;
  std::string message;
};

// The callback hands over a reference to the adapter, which the reply takes.
void OnAdapter(WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView message,
               void* userdata1, void* /*userdata2*/) {
  auto reply = PendingReply<AdapterReply>::FromLibrary(userdata1);
  reply->answered = true;
  reply->status = status;
  reply->adapter.reset(adapter);
  // Copied because the library's message view is only valid during the callback.
  reply->message = std::string(ToStringView(message));
}

}  // namespace

std::string_view BackendName(Backend backend) { return BackendTypeName(ToBackendType(backend)); }

std::string_view BackendTypeName(WGPUBackendType type) {
  switch (type) {
    case WGPUBackendType_Undefined: return "Undefined";
    case WGPUBackendType_Null: return "Null";
    case WGPUBackendType_WebGPU: return "WebGPU";
    case WGPUBackendType_D3D11: return "D3D11";
    case WGPUBackendType_D3D12: return "D3D12";
    case WGPUBackendType_Metal: return "Metal";
    case WGPUBackendType_Vulkan: return "Vulkan";
    case WGPUBackendType_OpenGL: return "OpenGL";
    case WGPUBackendType_OpenGLES: return "OpenGLES";
    case WGPUBackendType_Force32: break;
  }
  // Reached by Force32 and by values this list does not know. Without a default label above, the
  // compiler can warn when the enum gains a member.
  return "unknown";
}

zb::Status ValidateAdapterBackend(Backend requested, WGPUBackendType actual) {
  if (actual == ToBackendType(requested)) return zb::Ok();
  return zb::MakeError(zb::ErrorKind::kUnavailable,
                       msg::WrongBackend(BackendName(requested), BackendTypeName(actual)));
}

zb::Result<AdapterHandle> RequestAdapter(WGPUInstance instance, Backend backend,
                                         AdapterPreferences preferences) {
  WGPURequestAdapterOptions options{};
  options.featureLevel = WGPUFeatureLevel_Core;
  options.backendType = ToBackendType(backend);
  options.powerPreference = preferences.power_preference;
  options.forceFallbackAdapter = preferences.force_fallback_adapter ? WGPU_TRUE : WGPU_FALSE;
  PendingReply<AdapterReply> pending;
  WGPURequestAdapterCallbackInfo callback{};
  // In this mode the callback runs only while the future is being waited on, so the request cannot
  // be answered before WaitFor below.
  callback.mode = WGPUCallbackMode_WaitAnyOnly;
  callback.callback = &OnAdapter;
  callback.userdata1 = pending.ForLibrary();
  const WGPUFuture future = wgpuInstanceRequestAdapter(instance, &options, callback);
  TRY_CONTEXT(WaitFor(instance, future, kRequestTimeout), std::string(msg::kRequestingAdapter));

  AdapterReply& reply = pending.reply();
  // A wait that ended well without the callback having run leaves nothing to judge, so the status
  // is read only after this check.
  if (!reply.answered) {
    return zb::MakeError(zb::ErrorKind::kInternal, std::string(msg::kWaitFailed));
  }
  switch (reply.status) {
    case WGPURequestAdapterStatus_Success:
      break;
    case WGPURequestAdapterStatus_CallbackCancelled:
    case WGPURequestAdapterStatus_Unavailable:
    case WGPURequestAdapterStatus_Error:
      return zb::MakeError(zb::ErrorKind::kUnavailable,
                           msg::NoAdapter(BackendName(backend), reply.message));
    case WGPURequestAdapterStatus_Force32:
      return zb::MakeError(zb::ErrorKind::kInternal,
                           msg::UnknownStatus("an adapter request",
                                              static_cast<uint32_t>(reply.status)));
  }
  // Success with a null adapter is treated like a refusal, so that no empty handle reaches
  // GetAdapterInfo or the caller.
  if (!reply.adapter) {
    return zb::MakeError(zb::ErrorKind::kUnavailable,
                         msg::NoAdapter(BackendName(backend), reply.message));
  }
  AdapterInfo info;
  TRY_ASSIGN(info, GetAdapterInfo(reply.adapter.get()));
  // The backend type in the options is a request; the adapter's own info tells what was actually
  // given.
  TRY(ValidateAdapterBackend(backend, info.backend_type));
  // A member reached through a reference is not moved implicitly on return, so the move is spelled
  // out to hand ownership to the caller.
  return std::move(reply.adapter);
}

zb::Result<AdapterInfo> GetAdapterInfo(WGPUAdapter adapter) {
  WGPUAdapterInfo raw{};
  if (wgpuAdapterGetInfo(adapter, &raw) != WGPUStatus_Success) {
    return zb::MakeError(zb::ErrorKind::kInternal, std::string(msg::kNoAdapterInfo));
  }
  AdapterInfo info;
  info.vendor = std::string(ToStringView(raw.vendor));
  info.architecture = std::string(ToStringView(raw.architecture));
  info.device = std::string(ToStringView(raw.device));
  info.description = std::string(ToStringView(raw.description));
  info.backend_type = raw.backendType;
  info.adapter_type = raw.adapterType;
  info.vendor_id = raw.vendorID;
  info.device_id = raw.deviceID;
  // The strings in `raw` belong to the library and end here, so they must be copied into `info`
  // first. The early return above skips this, as a failed query leaves nothing to free.
  wgpuAdapterInfoFreeMembers(raw);
  return info;
}

}  // namespace zplatform::gpu

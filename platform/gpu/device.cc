/*
 * Creates a WebGPU device and routes its errors and its loss to the owner's hooks. CreateDevice
 * builds the feature list and descriptor, requests the device, waits for OnDevice to fill in a
 * shared reply and then turns forwarding on. The hooks sit in one DeviceCallbacks block shared by
 * the Device and the library, so a late loss report still finds valid memory. Its atomic flag
 * decides whether a report reaches a hook: it is set last in creation and cleared first in Close.
 */
#include "platform/gpu/device.h"

#include <algorithm>
#include <atomic>
#include <iterator>

#include "platform/gpu/adapter.h"
#include "platform/gpu/future_wait.h"
#include "platform/gpu/messages.h"
#include "platform/gpu/string_view.h"

namespace zplatform::gpu {
namespace internal {

// Stays at one heap address for life: the library keeps a raw pointer to it, and moving a Device
// moves only the shared_ptr.
struct DeviceCallbacks {
  DeviceHooks hooks;
  // False until the device exists and again once its owner closes it.
  std::atomic<bool> forwarding{false};
};

}  // namespace internal

namespace {

using internal::DeviceCallbacks;

// userdata1: the library's share of the callbacks, given up here since loss is reported once.
void OnLost(WGPUDevice const* /*device*/, WGPUDeviceLostReason reason, WGPUStringView message,
            void* userdata1, void* /*userdata2*/) {
  // Frees the heap-allocated shared_ptr on return. If the Device has already closed, this was the
  // last reference and the hooks are destroyed with it.
  std::unique_ptr<std::shared_ptr<DeviceCallbacks>> share(
      static_cast<std::shared_ptr<DeviceCallbacks>*>(userdata1));
  DeviceCallbacks& callbacks = **share;
  if (callbacks.forwarding.load(std::memory_order_acquire) && callbacks.hooks.on_lost) {
    callbacks.hooks.on_lost(reason, ToStringView(message));
  }
}

// userdata2: the callbacks themselves, alive while the device is (the library reports no error
// after the loss).
void OnUncapturedError(WGPUDevice const* /*device*/, WGPUErrorType type, WGPUStringView message,
                       void* /*userdata1*/, void* userdata2) {
  auto& callbacks = *static_cast<DeviceCallbacks*>(userdata2);
  if (callbacks.forwarding.load(std::memory_order_acquire) &&
      callbacks.hooks.on_uncaptured_error) {
    callbacks.hooks.on_uncaptured_error(type, ToStringView(message));
  }
}

struct DeviceReply {
  bool answered = false;
  // Not a real outcome, so a reply that was never filled in cannot pass for a success.
  WGPURequestDeviceStatus status = WGPURequestDeviceStatus_Force32;
  DeviceHandle device;
  std::string message;
};

void OnDevice(WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView message,
              void* userdata1, void* /*userdata2*/) {
  // If CreateDevice timed out and left, this is the last owner, and a device that arrives late is
  // released on return.
  auto reply = PendingReply<DeviceReply>::FromLibrary(userdata1);
  reply->answered = true;
  reply->status = status;
  reply->device.reset(device);
  reply->message = std::string(ToStringView(message));
}

zb::Result<std::string_view> AdapterBackendName(WGPUAdapter adapter) {
  AdapterInfo info;
  TRY_ASSIGN(info, GetAdapterInfo(adapter));
  // The name comes from the enum value, not from the strings in `info`, which are destroyed on
  // return.
  return BackendTypeName(info.backend_type);
}

}  // namespace

Device& Device::operator=(Device&& other) noexcept {
  if (this != &other) {
    // Silences and releases the old device before its state is replaced. Without the self-check, a
    // self-move would close the device it should keep.
    Close();
    callbacks_ = std::move(other.callbacks_);
    handle_ = std::move(other.handle_);
  }
  return *this;
}

Device::~Device() { Close(); }

void Device::Close() {
  // The flag drops before the handle, because releasing the last reference can make the library
  // report the loss from inside that call. callbacks_ is null in an empty or moved-from Device, so
  // closing twice is harmless.
  if (callbacks_) callbacks_->forwarding.store(false, std::memory_order_release);
  handle_.reset();
  callbacks_.reset();
}

zb::Result<Device> CreateDevice(WGPUInstance instance, WGPUAdapter adapter,
                                DeviceOptions options) {
  std::vector<WGPUFeatureName> features = std::move(options.features);
  // Adds the mandatory feature once: {ShaderF16} becomes two entries, while a list that already
  // has it stays as it is.
  if (std::find(features.begin(), features.end(),
                WGPUFeatureName_ImplicitDeviceSynchronization) == features.end()) {
    features.push_back(WGPUFeatureName_ImplicitDeviceSynchronization);
  }
  if (!options.library_checks_features) {
    for (WGPUFeatureName feature : features) {
      if (!wgpuAdapterHasFeature(adapter, feature)) {
        std::string_view backend;
        TRY_ASSIGN(backend, AdapterBackendName(adapter));
        return zb::MakeError(zb::ErrorKind::kUnavailable,
                             msg::FeatureMissing(backend, static_cast<uint32_t>(feature)));
      }
    }
  }

  auto callbacks = std::make_shared<DeviceCallbacks>();
  callbacks->hooks = std::move(options.hooks);

  // Dawn rounds timestamps to 65,536 ns by default (seen on lavapipe), which would make the
  // upscalers' GPU times steps of that size.
  static constexpr const char* kDisabledToggles[] = {"timestamp_quantization"};
  WGPUDawnTogglesDescriptor toggles{};
  toggles.chain.sType = WGPUSType_DawnTogglesDescriptor;
  toggles.disabledToggleCount = std::size(kDisabledToggles);
  toggles.disabledToggles = kDisabledToggles;

  // The descriptor only points at toggles, features and options, so they must stay alive and
  // unchanged until the request call returns.
  WGPUDeviceDescriptor descriptor{};
  descriptor.nextInChain = &toggles.chain;
  descriptor.label = ToWgpuStringView(options.label);
  descriptor.requiredFeatureCount = features.size();
  descriptor.requiredFeatures = features.data();
  if (options.required_limits) descriptor.requiredLimits = &*options.required_limits;
  descriptor.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowSpontaneous;
  descriptor.deviceLostCallbackInfo.callback = &OnLost;
  // The library's own reference, deleted by OnLost. It also keeps the raw pointer in userdata2
  // below valid.
  descriptor.deviceLostCallbackInfo.userdata1 = new std::shared_ptr<DeviceCallbacks>(callbacks);
  descriptor.uncapturedErrorCallbackInfo.callback = &OnUncapturedError;
  descriptor.uncapturedErrorCallbackInfo.userdata2 = callbacks.get();

  PendingReply<DeviceReply> pending;
  WGPURequestDeviceCallbackInfo callback{};
  callback.mode = WGPUCallbackMode_WaitAnyOnly;
  callback.callback = &OnDevice;
  callback.userdata1 = pending.ForLibrary();
  const WGPUFuture future = wgpuAdapterRequestDevice(adapter, &descriptor, callback);
  // Returning early here is fine for the callback: it holds its own share of the reply, and
  // forwarding is still off.
  TRY_CONTEXT(WaitFor(instance, future, kRequestTimeout), std::string(msg::kRequestingDevice));

  DeviceReply& reply = pending.reply();
  if (!reply.answered) {
    return zb::MakeError(zb::ErrorKind::kInternal, std::string(msg::kWaitFailed));
  }
  switch (reply.status) {
    case WGPURequestDeviceStatus_Success:
      break;
    case WGPURequestDeviceStatus_CallbackCancelled:
    case WGPURequestDeviceStatus_Error:
      return zb::MakeError(zb::ErrorKind::kUnavailable,
                           options.library_checks_features ? reply.message
                                                           : msg::NoDevice(reply.message));
    case WGPURequestDeviceStatus_Force32:
      return zb::MakeError(zb::ErrorKind::kInternal,
                           msg::UnknownStatus("a device request",
                                              static_cast<uint32_t>(reply.status)));
  }
  // A success status without a device still counts as a refusal.
  if (!reply.device) {
    return zb::MakeError(zb::ErrorKind::kUnavailable,
                         options.library_checks_features ? std::string(msg::kNoDeviceGiven)
                                                         : msg::NoDevice(""));
  }

  // Reports made before this point are dropped, so a failed creation reaches the caller only as
  // the returned error. The release store pairs with the acquire loads in the callbacks.
  callbacks->forwarding.store(true, std::memory_order_release);
  Device device;
  device.callbacks_ = std::move(callbacks);
  device.handle_ = std::move(reply.device);
  return device;
}

}  // namespace zplatform::gpu

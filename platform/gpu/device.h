// The WebGPU device. Every device is created with the feature ImplicitDeviceSynchronization:
// without it, calls on one device from two threads crashed the library (10 of 10 runs). Errors
// nobody captured and the loss of the device reach the owner through hooks.
#pragma once

#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/gpu/handle.h"

namespace zplatform::gpu {

// Hooks run on whichever thread the library reports from: an uncaptured error synchronously on
// the thread whose call caused it, the loss of the device on the thread that noticed it. They
// stop being called once the Device that owns them starts closing.
struct DeviceHooks {
  std::function<void(WGPUErrorType type, std::string_view message)> on_uncaptured_error;
  std::function<void(WGPUDeviceLostReason reason, std::string_view message)> on_lost;
};

struct DeviceOptions {
  std::string label;
  // Features wanted besides ImplicitDeviceSynchronization, which every device gets.
  std::vector<WGPUFeatureName> features;
  // The limits to ask for; the library's defaults when absent.
  std::optional<WGPULimits> required_limits;
  DeviceHooks hooks;
  // The library alone judges the wanted features, and its refusal is the error's whole message:
  // for callers that show a page the library's own words. Otherwise a feature the adapter lacks
  // is refused here first (msg::FeatureMissing) and refusals carry msg::NoDevice's prefix.
  bool library_checks_features = false;
};

namespace internal {
struct DeviceCallbacks;
}

class Device {
 public:
  Device() = default;
  Device(Device&& other) noexcept = default;
  Device& operator=(Device&& other) noexcept;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  ~Device();

  WGPUDevice get() const { return handle_.get(); }
  explicit operator bool() const { return static_cast<bool>(handle_); }

  // Stops the hooks and drops this reference to the device.
  void Close();

 private:
  friend zb::Result<Device> CreateDevice(WGPUInstance, WGPUAdapter, DeviceOptions);

  // Shared with the library until it reports the device lost, which it does exactly once and
  // last of all callbacks; so the hooks' state lives as long as either side needs it.
  std::shared_ptr<internal::DeviceCallbacks> callbacks_;
  DeviceHandle handle_;
};

// kUnavailable when the adapter lacks a wanted feature or refuses the device (see
// DeviceOptions::library_checks_features for the message).
[[nodiscard]] zb::Result<Device> CreateDevice(WGPUInstance instance, WGPUAdapter adapter,
                                              DeviceOptions options);

}  // namespace zplatform::gpu

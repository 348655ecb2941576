// The native record of a `GPUAdapter` and the two requests of the road from `navigator.gpu` to a
// device: `GPU.requestAdapter` and `GPUAdapter.requestDevice`.
#pragma once

#include <v8-local-handle.h>
#include <v8-object.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrine/class_id.h"
#include "kestrine/device.h"
#include "kestrine/feature_words.h"
#include "kestrine/runtime_state.h"
#include "platform/gpu/handle.h"

namespace zrt {
class Runtime;
}

namespace kestrine {
class Call;
}

namespace kestrine::adapter {

struct GPUAdapter {
  static constexpr ClassId kClassId = ClassId::kGPUAdapter;
  WGPUAdapter raw() const { return handle.get(); }

  InstanceRef instance;
  zplatform::gpu::AdapterHandle handle;
  std::shared_ptr<device::AdapterInfoHolder> info = std::make_shared<device::AdapterInfoHolder>();
  CachedObject features;
  CachedObject limits;
};

// The converted `GPURequestAdapterOptions`.
struct AdapterRequest {
  std::string feature_level = "core";
  WGPUPowerPreference power_preference = WGPUPowerPreference_Undefined;
  bool force_fallback_adapter = false;
};

// The body of `GPU.requestAdapter`: null for an unknown feature level, an empty back-end set, no
// adapter of an allowed back end, or an implementation error. The runtime's instance is made by
// the first call, whatever its outcome.
std::unique_ptr<GPUAdapter> RequestAdapter(zrt::Runtime& runtime, const AdapterRequest& request);

// The converted `GPUDeviceDescriptor`.
struct DeviceRequest {
  std::string label;
  FeatureWords required_features;
  // Requested limits by name, in the script's order; an absent value is `undefined`.
  std::vector<std::pair<std::string, std::optional<uint64_t>>> required_limits;
};

// The failures of a device request, in the order the request can produce them.
struct RequestDeviceError {
  enum class Kind : uint8_t { kRequiredFeaturesNotASubset, kHostPolicy, kInvalidLimits, kDevice };
  Kind kind;
  std::string message;
};

// The body of `GPUAdapter.requestDevice`: the new `GPUDevice` object, or the error the promise
// is rejected with.
struct RequestDeviceResult {
  v8::Local<v8::Object> device;
  std::optional<RequestDeviceError> error;
};
RequestDeviceResult RequestDevice(Call& call, GPUAdapter& adapter, const DeviceRequest& request);

}  // namespace kestrine::adapter

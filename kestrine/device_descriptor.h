// The checks of a device request and what it asks Dawn for, and where the adapter's and the
// device's attribute objects come from.
//
// How the request road uses this family:
//   GPU.requestAdapter:   AsyncMethod<..., Arg<&ConvertGPURequestAdapterOptions>>
//                         (adapter_gen.h); featureLevel, forceFallbackAdapter as converted,
//                         DawnPowerPreferenceOf(options.powerPreference) (adapter_options.h).
//   GPUAdapter.requestDevice: AsyncMethod<..., Arg<&ConvertGPUDeviceDescriptor>>, then
//     Outcome<DeviceRequestPlan> plan =
//         PlanDeviceRequest(descriptor, ReadAdapterFacts(adapter.raw()));
//     on failure reject with plan.error() (an OpError of the right class and text); otherwise
//     create the device with plan.value().label, DawnFeatures() and DawnLimits().
//   GPUAdapter.info, GPUDevice.adapterInfo: holder.object.Get(isolate,
//     [&] { return MakeAdapterInfoObject(runtime, adapter_handle); })  (adapter_info.h)
//   GPUAdapter.features: MakeAdapterFeaturesObject(runtime, adapter)   (supported_features.h)
//   GPUDevice.features:  MakeFeaturesObject(runtime, device.feature_words)
//   GPUAdapter.limits:   MakeLimitsObject(runtime, AdapterLimits(adapter))  (limits_object.h)
//   GPUDevice.limits:    MakeLimitsObject(runtime, DeviceLimits(device.raw()))
// Each Make* makes a new wrapper (script thread, open handle scope); the caller's CachedObject
// keeps it, so every read gives the same object.
//
// `PlanDeviceRequest` checks the converted descriptor against the adapter and gives the device
// request, or the error the request is rejected with:
//   TypeError "requiredFeatures must be a subset of the adapter features": a required feature
//     the adapter lacks (external textures, word 0 bit 31, exempt: Dawn decides), or ray queries
//     on an Intel adapter that is no discrete GPU;
//   DOMException "OperationError": the host's refusal of Intel GPUs that are no discrete GPU on
//     Vulkan (HostPolicy; off in this build, where Vulkan is the only back end);
//   "InvalidData": a required limit that cannot be read (limits.h, LimitsFromRequired).
// The first failing check wins, in that order. Nothing is created by the checks.
#pragma once

#include <string>
#include <vector>

#include "kestrine/adapter_gen.h"
#include "kestrine/adapter_info.h"
#include "kestrine/glue.h"
#include "platform/gpu/webgpu_gen.h"
#include "webgpu/feature_words.h"
#include "webgpu/limits.h"

namespace kestrine::adapter {

// What the checks read of an adapter.
struct AdapterFacts {
  zwebgpu::FeatureWords features;  // every feature Dawn reports, native ones included
  AdapterInfoRecord info;
  zwebgpu::LimitsRecord limits;
};
AdapterFacts ReadAdapterFacts(WGPUAdapter adapter);

struct HostPolicy {
  // The refusal of Intel integrated GPUs on Vulkan exists for a driver that crashes at device
  // creation; that driver does not run here, and Vulkan is this build's only back end, so the
  // refusal would shut out every such adapter.
  bool refuse_intel_integrated_on_vulkan = false;
};
inline constexpr HostPolicy kThisBuildHostPolicy{};

// What a device request asks of Dawn.
struct DeviceRequestPlan {
  std::string label;  // empty: none
  // The required features as given (external textures included when required).
  zwebgpu::FeatureWords features;
  // At least the defaults; with ray queries, the adapter's ray-tracing limits.
  zwebgpu::LimitsRecord limits;
  // Set exactly when ray queries are required.
  bool experimental_features = false;

  // Features without a Dawn counterpart are left out.
  std::vector<WGPUFeatureName> DawnFeatures() const { return zwebgpu::DawnFeaturesOf(features); }
  WGPULimits DawnLimits() const { return zwebgpu::DawnLimitsOf(limits); }
};

Outcome<DeviceRequestPlan> PlanDeviceRequest(const GPUDeviceDescriptor& descriptor,
                                             const AdapterFacts& adapter,
                                             HostPolicy policy = kThisBuildHostPolicy);

}  // namespace kestrine::adapter

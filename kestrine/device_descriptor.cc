/*
 * Turns a converted device descriptor and a reading of the adapter into either a plan for Dawn or
 * the error to reject with. Planning works on plain values alone, so it also runs against made-up
 * adapters. The feature and host checks come before the limits are parsed, and the plan is filled
 * in only once all of them have passed.
 */
#include "kestrine/device_descriptor.h"

#include <utility>

#include "kestrine/device_messages.h"
#include "kestrine/supported_features.h"
#include "runtime/op_error.h"

namespace kestrine::adapter {
namespace {

// Word 0 bit 31: external textures, which Dawn always has and reports under no feature.
constexpr uint64_t kExternalTextureBit = uint64_t{1} << 31;

bool IsIntelNotDiscrete(const AdapterInfoRecord& info) {
  return info.vendor == kIntelVendorId && info.device_type != DeviceType::kDiscreteGpu;
}

// The limits a ray-query device takes from the adapter, whatever the script asked for.
constexpr uint32_t zwebgpu::LimitsRecord::*kRayTracingLimits[] = {
    &zwebgpu::LimitsRecord::maxBlasPrimitiveCount,
    &zwebgpu::LimitsRecord::maxBlasGeometryCount,
    &zwebgpu::LimitsRecord::maxTlasInstanceCount,
    &zwebgpu::LimitsRecord::maxAccelerationStructuresPerShaderStage,
    &zwebgpu::LimitsRecord::maxBuffersAndAccelerationStructuresPerShaderStage,
};

}  // namespace

AdapterFacts ReadAdapterFacts(WGPUAdapter adapter) {
  return {AdapterFeatureWords(adapter), QueryAdapterInfo(adapter), zwebgpu::AdapterLimits(adapter)};
}

Outcome<DeviceRequestPlan> PlanDeviceRequest(const GPUDeviceDescriptor& descriptor,
                                             const AdapterFacts& adapter, HostPolicy policy) {
  zwebgpu::FeatureWords required;
  for (const zwebgpu::FeatureWords& words : descriptor.requiredFeatures) required |= words;

  // A bit left after both masks is a feature the adapter lacks. With no adapter features, native
  // bit 31 alone leaves zero and passes, while bit 32 (ray queries) stays set and is refused.
  if ((required.native & ~adapter.features.native & ~kExternalTextureBit) != 0 ||
      (required.webgpu & ~adapter.features.webgpu) != 0) {
    return zrt::OpError::Type(std::string(msg::kRequiredFeaturesNotASubset));
  }
  const bool ray_queries = (required.native & zwebgpu::kRayQueryFeature.native) != 0;
  if (ray_queries && IsIntelNotDiscrete(adapter.info)) {
    return zrt::OpError::Type(std::string(msg::kRequiredFeaturesNotASubset));
  }
  if (policy.refuse_intel_integrated_on_vulkan && IsIntelNotDiscrete(adapter.info) &&
      adapter.info.backend == BackendKind::kVulkan) {
    return zrt::OpError::Dom("OperationError", std::string(msg::kIntelIntegratedOnVulkan));
  }

  auto requested = zwebgpu::LimitsFromRequired(descriptor.requiredLimits);
  if (!requested.ok()) {
    return zrt::OpError::Io(zrt::IoErrorKind::kInvalidData, requested.error().message);
  }
  // The defaults are a floor: a required maxBindGroups of 2 becomes 4, while 6 stays 6.
  zwebgpu::LimitsRecord limits = zwebgpu::NoWorseThanDefaults(std::move(requested).value());
  // Has to follow the floor, so that the adapter's values overwrite both the defaults and the
  // script's numbers.
  if (ray_queries) {
    for (auto field : kRayTracingLimits) limits.*field = adapter.limits.*field;
  }

  DeviceRequestPlan plan;
  plan.label = descriptor.label;
  plan.features = required;
  plan.limits = limits;
  plan.experimental_features = ray_queries;
  return plan;
}

}  // namespace kestrine::adapter

/*
 * Asks the library for a feature list and returns it as a vector the caller owns.
 */
#include "platform/gpu/features.h"

namespace zplatform::gpu {
namespace {

// Copies the library's list out and hands its memory back.
std::vector<WGPUFeatureName> TakeFeatures(WGPUSupportedFeatures& supported) {
  std::vector<WGPUFeatureName> features;
  // A null list gives an empty vector.
  if (supported.features != nullptr) {
    features.assign(supported.features, supported.features + supported.featureCount);
  }
  // Must follow the copy, since it frees the array that `supported.features` points to; it runs
  // for an empty list too.
  wgpuSupportedFeaturesFreeMembers(supported);
  return features;
}

}  // namespace

std::vector<WGPUFeatureName> AdapterFeatures(WGPUAdapter adapter) {
  WGPUSupportedFeatures supported{};
  wgpuAdapterGetFeatures(adapter, &supported);
  return TakeFeatures(supported);
}

std::vector<WGPUFeatureName> DeviceFeatures(WGPUDevice device) {
  WGPUSupportedFeatures supported{};
  wgpuDeviceGetFeatures(device, &supported);
  return TakeFeatures(supported);
}

}  // namespace zplatform::gpu

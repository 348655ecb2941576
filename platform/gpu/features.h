// The WebGPU features an adapter offers or a device was created with, as the library reports
// them.
#pragma once

#include <vector>

#include "platform/gpu/webgpu_gen.h"

namespace zplatform::gpu {

std::vector<WGPUFeatureName> AdapterFeatures(WGPUAdapter adapter);
std::vector<WGPUFeatureName> DeviceFeatures(WGPUDevice device);

}  // namespace zplatform::gpu

// The WebGPU instance: the entry to the library, created able to wait on futures with a timeout.
#pragma once

#include "base/result.h"
#include "platform/gpu/handle.h"

namespace zplatform::gpu {

[[nodiscard]] zb::Result<InstanceHandle> CreateInstance();

}  // namespace zplatform::gpu

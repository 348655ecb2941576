#include "platform/gpu/instance.h"

#include <string>

#include "platform/gpu/messages.h"

namespace zplatform::gpu {

zb::Result<InstanceHandle> CreateInstance() {
  // Ask for as many futures per wait as the library offers; every wait of the loader is timed.
  WGPUInstanceCapabilities supported{};
  if (wgpuGetInstanceCapabilities(&supported) != WGPUStatus_Success ||
      !supported.timedWaitAnyEnable) {
    return zb::MakeError(zb::ErrorKind::kUnavailable, std::string(msg::kNoTimedWait));
  }
  WGPUInstanceDescriptor descriptor{};
  descriptor.capabilities.timedWaitAnyEnable = WGPU_TRUE;
  descriptor.capabilities.timedWaitAnyMaxCount = supported.timedWaitAnyMaxCount;
  InstanceHandle instance(wgpuCreateInstance(&descriptor));
  if (!instance) return zb::MakeError(zb::ErrorKind::kUnavailable, std::string(msg::kNoInstance));
  return instance;
}

}  // namespace zplatform::gpu

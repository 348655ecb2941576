#include "platform/gpu/instance.h"

#include <mutex>
#include <string>

#include "platform/gpu/messages.h"

namespace zplatform::gpu {
namespace {

std::mutex g_kept_mutex;

// Never destroyed: an instance still kept at exit must not be released while the library's own
// statics are torn down.
InstanceHandle& Kept() {
  static auto* kept = new InstanceHandle();  // guarded by g_kept_mutex
  return *kept;
}

}  // namespace

void KeepInstance(InstanceHandle instance) {
  std::lock_guard lock(g_kept_mutex);
  Kept() = std::move(instance);
}

InstanceHandle TakeKeptInstance() {
  std::lock_guard lock(g_kept_mutex);
  return std::move(Kept());
}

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

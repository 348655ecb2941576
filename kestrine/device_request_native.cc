// The C++ side of the device-request benchmark: the instance, a Vulkan adapter and a device
// through the WebGPU library, then exit; what a script's requestAdapter/requestDevice does.
#include <cstdio>

#include "platform/gpu/adapter.h"
#include "platform/gpu/device.h"
#include "platform/gpu/instance.h"

int main() {
  auto instance = zplatform::gpu::CreateInstance();
  if (!instance.ok()) return 1;
  auto adapter = zplatform::gpu::RequestAdapter(instance->get(), zplatform::gpu::Backend::kVulkan);
  if (!adapter.ok()) return 1;
  auto device = zplatform::gpu::CreateDevice(instance->get(), adapter->get(), {});
  if (!device.ok()) return 1;
  std::printf("device\n");
  return 0;
}

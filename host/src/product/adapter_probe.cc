/*
 * Finds out which GPU adapter a run would get by going through the real steps: instance, adapter,
 * adapter information, then a trial device. A failure at one of these steps ends the probe with no
 * result. The class runs the same probe on its own thread and passes the result over through a
 * member that is read after the join.
 */
#include "host/src/product/adapter_probe.h"

#include <algorithm>
#include <cstdint>

#include "base/utf8.h"
#include "host/src/process/startup_marks.h"
#include "platform/gpu/device.h"
#include "platform/gpu/instance.h"
#include "platform/thread/thread_name.h"

namespace zantrel_host {
namespace {

namespace gpu = zplatform::gpu;

// The largest device-local heap in bytes; 0 when the adapter does not report its heaps.
uint64_t LargestDeviceLocalHeap(WGPUAdapter adapter) {
  if (!wgpuAdapterHasFeature(adapter, WGPUFeatureName_AdapterPropertiesMemoryHeaps)) return 0;
  WGPUAdapterPropertiesMemoryHeaps heaps{};
  heaps.chain.sType = WGPUSType_AdapterPropertiesMemoryHeaps;
  WGPUAdapterInfo info{};
  // The chained struct is filled by the same wgpuAdapterGetInfo call, so it must be linked in
  // before that call.
  info.nextInChain = &heaps.chain;
  uint64_t largest = 0;
  if (wgpuAdapterGetInfo(adapter, &info) == WGPUStatus_Success) {
    for (size_t i = 0; i < heaps.heapCount; ++i) {
      // Properties are bit flags, so a heap that has others besides device-local still counts.
      if ((heaps.heapInfo[i].properties & WGPUHeapProperty_DeviceLocal) != 0) {
        largest = std::max(largest, heaps.heapInfo[i].size);
      }
    }
    // A successful call leaves both structs holding memory of the WebGPU library, and each has its
    // own free function.
    wgpuAdapterInfoFreeMembers(info);
    wgpuAdapterPropertiesMemoryHeapsFreeMembers(heaps);
  }
  return largest;
}

}  // namespace

std::optional<GpuInfo> ProbeAdapter(gpu::Backend backend, bool low_power, bool keep_instance) {
  MarkStartup("probe");
  auto instance = gpu::CreateInstance();
  if (!instance.ok()) return std::nullopt;
  gpu::AdapterPreferences preferences;
  preferences.power_preference =
      low_power ? WGPUPowerPreference_LowPower : WGPUPowerPreference_HighPerformance;
  auto adapter = gpu::RequestAdapter(instance.value().get(), backend, preferences);
  if (!adapter.ok()) return std::nullopt;
  MarkStartup("probe adapter");
  const auto info = gpu::GetAdapterInfo(adapter.value().get());
  if (!info.ok()) return std::nullopt;
  {
    // The device only proves that one can be made; the scope releases it before the adapter is
    // described.
    gpu::DeviceOptions options;
    options.label = "adapter probe";
    auto device = gpu::CreateDevice(instance.value().get(), adapter.value().get(), std::move(options));
    if (!device.ok()) return std::nullopt;
  }
  std::optional<GpuInfo> described = DescribeAdapter(
      zb::Utf8Lossy(info.value().device), zb::Utf8Lossy(info.value().description),
      info.value().vendor_id, info.value().device_id, LargestDeviceLocalHeap(adapter.value().get()));
  // The instance is given away last, after its final use here; the early returns above never hand
  // it on.
  if (keep_instance) gpu::KeepInstance(std::move(instance).value());
  MarkStartup("probe done");
  return described;
}

// result_ is declared before thread_, so it exists before the thread can write to it and is
// destroyed only after the thread has been joined.
AdapterProbe::AdapterProbe(gpu::Backend backend, bool low_power, bool keep_instance)
    : thread_([this, backend, low_power, keep_instance] {
        zplatform::SetCurrentThreadName("adapter-probe");
        result_ = ProbeAdapter(backend, low_power, keep_instance);
      }) {}

std::optional<GpuInfo> AdapterProbe::Take() {
  if (thread_.joinable()) thread_.join();
  return std::move(result_);
}

}  // namespace zantrel_host

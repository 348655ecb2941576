// The adapter a run would get, found the way the binding and the wire ask for theirs: one request
// on the run's back end with the run's power preference. There is no list of adapters to walk in
// this WebGPU implementation.
#pragma once

#include <optional>
#include <thread>

#include "host/src/product/gpu_info.h"
#include "platform/gpu/adapter.h"

namespace zantrel_host {

// The candidate adapter described; none when the back end has no adapter, its information cannot
// be read or no device can be made on it (another adapter would describe one the page never
// gets). A CPU adapter counts: the software driver is the only adapter on these machines. The
// adapter and device are released before it returns; the instance too, unless `keep_instance`
// hands it to the script's first adapter request (zplatform::gpu::KeepInstance).
std::optional<GpuInfo> ProbeAdapter(zplatform::gpu::Backend backend, bool low_power,
                                    bool keep_instance = false);

// ProbeAdapter on a thread of its own ("adapter-probe") from construction on, so that the driver's
// start overlaps the engine's; Take() waits for the answer. The destructor joins.
class AdapterProbe {
 public:
  AdapterProbe(zplatform::gpu::Backend backend, bool low_power, bool keep_instance);
  AdapterProbe(const AdapterProbe&) = delete;
  AdapterProbe& operator=(const AdapterProbe&) = delete;

  std::optional<GpuInfo> Take();

 private:
  std::optional<GpuInfo> result_;  // written by the thread, read after the join
  std::jthread thread_;
};

}  // namespace zantrel_host

// The adapter a run would get, found the way the binding and the wire ask for theirs: one request
// on the run's back end with the run's power preference. There is no list of adapters to walk in
// this WebGPU implementation.
#pragma once

#include <optional>

#include "host/src/product/gpu_info.h"
#include "platform/gpu/adapter.h"

namespace zantrel_host {

// The candidate adapter described; none when the back end has no adapter, its information cannot
// be read or no device can be made on it (another adapter would describe one the page never
// gets). A CPU adapter counts: the software driver is the only adapter on these machines. The
// instance, adapter and device are released before it returns.
std::optional<GpuInfo> ProbeAdapter(zplatform::gpu::Backend backend, bool low_power);

}  // namespace zantrel_host

// A readback buffer mapped for reading on the calling thread: the map is asked for, the device
// polled until it completes, and the mapped range read.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "platform/gpu/webgpu_gen.h"

namespace zantrel_host::wire {

// The first `size` bytes of `buffer` (usage MAP_READ) once mapped; the error is the
// implementation's text (a refused map, a failed wait, a failed map) or ours for a null range.
// The caller unmaps.
[[nodiscard]] zb::Result<const uint8_t*> MapForReading(WGPUInstance instance, WGPUBuffer buffer,
                                                       uint64_t size);

}  // namespace zantrel_host::wire

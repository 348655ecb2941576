// The native record of a `GPUBuffer`, as other families see it: the raw handle to bind, copy or
// write, and the size the buffer was created with.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kestrine/class_id.h"
#include "kestrine/worker.h"
#include "platform/gpu/handle.h"

namespace kestrine::buffer {

struct GPUBuffer {
  static constexpr ClassId kClassId = ClassId::kGPUBuffer;
  WGPUBuffer raw() const { return handle.get(); }

  std::string label;
  zplatform::gpu::BufferHandle handle;
  uint64_t size = 0;
  uint32_t usage = 0;  // as the script passed it
  std::shared_ptr<DeviceWorker> worker;
};

}  // namespace kestrine::buffer

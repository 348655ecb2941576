// The native record of a `GPUQuerySet`, as other families see it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kestrine/class_id.h"
#include "kestrine/worker.h"
#include "platform/gpu/handle.h"

namespace kestrine::query_set {

struct GPUQuerySet {
  static constexpr ClassId kClassId = ClassId::kGPUQuerySet;
  WGPUQuerySet raw() const { return handle.get(); }

  std::string label;
  zplatform::gpu::QuerySetHandle handle;
  WGPUQueryType type = WGPUQueryType_Occlusion;
  uint32_t count = 0;
  // destroy() is ordered behind the device thread's queued jobs (a submit that uses the query
  // set among them), as buffer and texture destroys are.
  std::shared_ptr<DeviceWorker> worker;
};

}  // namespace kestrine::query_set

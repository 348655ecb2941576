// The native record of a `GPUQueue`: made with its device by the device request, one per device.
#pragma once

#include <memory>
#include <string>

#include "kestrine/class_id.h"
#include "kestrine/runtime_state.h"
#include "kestrine/worker.h"
#include "platform/gpu/handle.h"

namespace kestrine::queue {

struct GPUQueue {
  static constexpr ClassId kClassId = ClassId::kGPUQueue;
  GPUQueue() = default;
  GPUQueue(const GPUQueue&) = delete;
  GPUQueue& operator=(const GPUQueue&) = delete;
  GPUQueue(GPUQueue&&) = default;
  GPUQueue& operator=(GPUQueue&&) = default;
  // After every job posted so far has run (a submit or write among them), the queue goes.
  ~GPUQueue();

  WGPUQueue raw() const { return queue.get(); }

  std::string label;
  InstanceRef instance;
  zplatform::gpu::DeviceHandle device;  // its own reference
  zplatform::gpu::QueueHandle queue;    // its own reference
  std::shared_ptr<DeviceWorker> worker;
};

}  // namespace kestrine::queue

// The native record of a `GPUCommandBuffer`: a handle to the cell that the device thread fills
// when the encoder's finish runs there.
#pragma once

#include <memory>
#include <string>

#include "kestrine/class_id.h"
#include "kestrine/object.h"
#include "kestrine/runtime_state.h"
#include "kestrine/worker.h"
#include "kestrine/worker_jobs.h"

namespace kestrine::command_buffer {

struct GPUCommandBuffer {
  KESTRINE_POOLED_RECORD;
  static constexpr ClassId kClassId = ClassId::kGPUCommandBuffer;
  GPUCommandBuffer() = default;
  GPUCommandBuffer(const GPUCommandBuffer&) = delete;
  GPUCommandBuffer& operator=(const GPUCommandBuffer&) = delete;
  // The command buffer, when the finish filled the cell: at once when the device thread is
  // idle, else behind its queued jobs.
  ~GPUCommandBuffer();

  std::string label;
  InstanceRef instance;
  std::shared_ptr<DeviceWorker> worker;
  std::shared_ptr<CommandBufferCell> cell;
};

}  // namespace kestrine::command_buffer

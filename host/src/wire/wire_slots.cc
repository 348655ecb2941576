// The id table: client ids of the page to the objects they stand for.
#include <algorithm>
#include <chrono>

#include "host/src/wire/wire.h"
#include "platform/clock/clock.h"

namespace zantrel_host::wire {

void Wire::SetSlot(uint32_t id, WireSlot slot) {
  // Assigning releases what the slot held (its handle's reference; a pass or bundle encoder is
  // freed with it).
  id_table_.At(id) = std::move(slot);
}

WireSlot Wire::TakeSlot(uint32_t id) {
  if (std::holds_alternative<std::monostate>(id_table_.Get(id))) return WireSlot();
  return std::exchange(id_table_.At(id), WireSlot());
}

const WireSlot& Wire::Slot(uint32_t id) const { return id_table_.Get(id); }

void Wire::ReleaseSlot(WireSlot slot) {
  // A texture of the own swapchain holds only a reference of its own: letting it go never
  // destroys the texture. Everything else drops its reference with the slot.
  slot = std::monostate();
}

void Wire::AwaitPipeJob(uint32_t id) {
  const auto* pending = std::get_if<PendingSlot>(&id_table_.Get(id));
  if (pending == nullptr) return;
  const std::shared_ptr<PipeJobSlot> job = pending->job;
  const int64_t start = zplatform::QpcNow();
  PipeJobResult result = job->Wait();
  stats_.pipe_wait_ms_total += zplatform::TicksToMs(zplatform::QpcNow() - start);
  stats_.pipe_waits += 1;
  // The error reached the page through the scopes or as uncaptured; only the object stays.
  switch (result.kind) {
    case PipeJobKind::kShaderModule: {
      auto* module = std::get_if<WGPUShaderModule>(&result.object);
      SetSlot(id, gpu::ShaderModuleHandle(module ? *module : nullptr));
      break;
    }
    case PipeJobKind::kRenderPipeline: {
      auto* pipeline = std::get_if<WGPURenderPipeline>(&result.object);
      SetSlot(id, gpu::RenderPipelineHandle(pipeline ? *pipeline : nullptr));
      break;
    }
    case PipeJobKind::kComputePipeline: {
      auto* pipeline = std::get_if<WGPUComputePipeline>(&result.object);
      SetSlot(id, gpu::ComputePipelineHandle(pipeline ? *pipeline : nullptr));
      break;
    }
  }
}

void Wire::ReleaseWhenJobsDone(WireSlot slot, std::vector<std::shared_ptr<PipeJobSlot>> jobs) {
  const bool all_done = std::all_of(jobs.begin(), jobs.end(), [](const auto& job) {
    return job->PeekState().state != PipeJobSlot::State::kRunning;
  });
  if (all_done) {
    ReleaseSlot(std::move(slot));
  } else {
    deferred_releases_.emplace_back(std::move(slot), std::move(jobs));
  }
}

}  // namespace zantrel_host::wire

/*
 * Counts references to a job's WebGPU object by hand around a mutex-guarded result. Set takes over
 * the reference it is given, Wait adds one for its caller, and the slot's own is released on
 * replacement or destruction.
 */
#include "host/src/wire/pipe_job_slot.h"

#include <utility>

namespace zantrel_host::wire {
namespace {

// An empty variant or a null handle matches no branch and is left alone; Release must mirror these
// cases.
void AddRef(const PipeJobResult& result) {
  if (auto* module = std::get_if<WGPUShaderModule>(&result.object); module && *module) {
    wgpuShaderModuleAddRef(*module);
  } else if (auto* render = std::get_if<WGPURenderPipeline>(&result.object); render && *render) {
    wgpuRenderPipelineAddRef(*render);
  } else if (auto* compute = std::get_if<WGPUComputePipeline>(&result.object);
             compute && *compute) {
    wgpuComputePipelineAddRef(*compute);
  }
}

void Release(const PipeJobResult& result) {
  if (auto* module = std::get_if<WGPUShaderModule>(&result.object); module && *module) {
    wgpuShaderModuleRelease(*module);
  } else if (auto* render = std::get_if<WGPURenderPipeline>(&result.object); render && *render) {
    wgpuRenderPipelineRelease(*render);
  } else if (auto* compute = std::get_if<WGPUComputePipeline>(&result.object);
             compute && *compute) {
    wgpuComputePipelineRelease(*compute);
  }
}

}  // namespace

PipeJobSlot::~PipeJobSlot() {
  if (result_) Release(*result_);
}

void PipeJobSlot::Set(PipeJobResult result) {
  std::optional<PipeJobResult> old;
  {
    std::lock_guard lock(mutex_);
    old = std::exchange(result_, std::move(result));
  }
  // Released after the lock is dropped, so the WebGPU call never runs under the mutex.
  if (old) Release(*old);
  generation_.fetch_add(1, std::memory_order_acq_rel);
  generation_.notify_all();
}

PipeJobSlot::Peek PipeJobSlot::PeekState() const {
  std::lock_guard lock(mutex_);
  if (!result_) return {};
  if (result_->error) return {State::kFailed, *result_->error};
  return {State::kDone, {}};
}

PipeJobResult PipeJobSlot::Wait() const {
  std::unique_lock lock(mutex_);
  while (!result_) {
    // Read while still locked: if Set then moves 0 to 1, wait(0) returns at once. Read after
    // unlocking, it could already be 1 and the sleep might never end.
    const uint32_t seen = generation_.load(std::memory_order_acquire);
    lock.unlock();
    generation_.wait(seen, std::memory_order_acquire);
    lock.lock();
  }
  PipeJobResult copy = *result_;
  // Done under the lock, while the slot's own reference still keeps the object alive.
  AddRef(copy);
  return copy;
}

}  // namespace zantrel_host::wire

// The result cell of one pipeline-compilation job, shared by the creating code, the worker that
// runs the job and every waiter. Waiters sleep on the generation word (std::atomic wait), which
// changes only after a result is stored, so a store between a waiter's check and its sleep is
// never missed.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "platform/gpu/handle.h"

namespace zantrel_host::wire {

enum class PipeJobKind : uint8_t { kShaderModule = 0, kRenderPipeline = 1, kComputePipeline = 2 };

struct PipeJobResult {
  PipeJobKind kind = PipeJobKind::kShaderModule;
  // The created object; the implementation gives one even for a failed creation. Shared so that
  // every waiter can take a reference of its own.
  std::variant<std::monostate, WGPUShaderModule, WGPURenderPipeline, WGPUComputePipeline> object;
  std::optional<std::string> error;
};

class PipeJobSlot {
 public:
  PipeJobSlot() = default;
  ~PipeJobSlot();
  PipeJobSlot(const PipeJobSlot&) = delete;
  PipeJobSlot& operator=(const PipeJobSlot&) = delete;

  // Stores the result (the slot keeps one reference to its object) and wakes every waiter.
  void Set(PipeJobResult result);

  enum class State : uint8_t { kRunning, kDone, kFailed };
  struct Peek {
    State state = State::kRunning;
    std::string error;  // kFailed only
  };
  // Never waits.
  Peek PeekState() const;

  // Waits without a time limit; a copy of the result whose object carries a new reference
  // (the caller owns it).
  PipeJobResult Wait() const;

  uint32_t generation() const { return generation_.load(std::memory_order_acquire); }

 private:
  mutable std::mutex mutex_;  // guards result_
  std::optional<PipeJobResult> result_;
  std::atomic<uint32_t> generation_{0};
};

}  // namespace zantrel_host::wire

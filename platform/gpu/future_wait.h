// Waits on WebGPU futures with wgpuInstanceWaitAny. The instance must have been created with the
// timed-wait capability (CreateInstance does so); callbacks registered in WaitAnyOnly mode run
// inside these waits, on the waiting thread.
#pragma once

#include <chrono>
#include <memory>
#include <span>

#include "base/result.h"
#include "platform/gpu/webgpu_gen.h"

namespace zplatform::gpu {

// Polls without blocking.
inline constexpr std::chrono::nanoseconds kNoWait{0};

// How long adapter and device requests may take. Measured: 134-183 ms for instance, adapter and
// device together; the margin is for a loaded machine, the bound for a library that hangs.
inline constexpr std::chrono::seconds kRequestTimeout{60};

// Returns once `future` completed (its callback has run), or an error after `timeout`
// (kUnavailable) or when the library refuses the wait (kInternal).
[[nodiscard]] zb::Status WaitFor(WGPUInstance instance, WGPUFuture future,
                                 std::chrono::nanoseconds timeout);

// Returns the index of a future of `futures` that completed within `timeout`.
[[nodiscard]] zb::Result<size_t> WaitAny(WGPUInstance instance,
                                         std::span<const WGPUFuture> futures,
                                         std::chrono::nanoseconds timeout);

// Where a callback leaves its answer. A wait that times out leaves the callback pending, and the
// library still runs it later (at the latest, cancelled, when the instance goes), so the answer
// is shared between the waiter and the library: whichever lets go last frees it.
//
//   PendingReply<Answer> pending;
//   info.userdata1 = pending.ForLibrary();
//   ... in the callback: auto answer = PendingReply<Answer>::FromLibrary(userdata1);
template <typename Reply>
class PendingReply {
 public:
  PendingReply() : reply_(std::make_shared<Reply>()) {}

  Reply& reply() { return *reply_; }

  // The library's share, for userdata1; FromLibrary must be called exactly once with it.
  void* ForLibrary() const { return new std::shared_ptr<Reply>(reply_); }

  static std::shared_ptr<Reply> FromLibrary(void* userdata) {
    std::unique_ptr<std::shared_ptr<Reply>> share(static_cast<std::shared_ptr<Reply>*>(userdata));
    return *share;
  }

 private:
  std::shared_ptr<Reply> reply_;
};

}  // namespace zplatform::gpu

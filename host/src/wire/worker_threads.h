// The wire's worker threads: "wire-pipe-N" run pipeline jobs, "wire-poll" polls the
// implementation's futures so that map and work-done callbacks fire, "wire-gc" destroys large
// buffers. Each ends when its channel is closed and drained.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "host/src/wire/channel.h"
#include "platform/gpu/handle.h"

namespace zantrel_host::wire {

using PipeJob = std::function<void()>;

std::jthread StartPipeWorker(uint64_t index, std::shared_ptr<Channel<PipeJob>> jobs);

// Polls every pending future each kPollPeriod with zero-timeout waits and blocks on the channel
// while none is pending: a blocking wait inside the implementation holds the device's lock for
// the whole GPU wait (measured: the main thread stalled for all of it).
inline constexpr std::chrono::milliseconds kPollPeriod{1};
std::jthread StartPollThread(zplatform::gpu::InstanceHandle instance,
                             std::shared_ptr<Channel<WGPUFuture>> futures);

std::jthread StartGcThread(std::shared_ptr<Channel<PipeJob>> jobs);

}  // namespace zantrel_host::wire

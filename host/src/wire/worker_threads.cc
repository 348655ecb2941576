/*
 * Starts the wire's background threads, each fed by a channel it shares with its owner. Pipe
 * workers and the gc thread run jobs one at a time until Receive gives none; the poll thread
 * collects futures and polls them so that their callbacks run. No loop looks at the jthread's stop
 * token, so the channel must be closed before a thread is joined.
 */
#include "host/src/wire/worker_threads.h"

#include <string>
#include <vector>

#include "platform/thread/thread_name.h"

namespace zantrel_host::wire {

namespace {

std::jthread Named(std::jthread thread, std::string_view name) {
  zplatform::SetThreadName(thread, name);
  return thread;
}

}  // namespace

std::jthread StartPipeWorker(uint64_t index, std::shared_ptr<Channel<PipeJob>> jobs) {
  return Named(std::jthread([jobs = std::move(jobs)] {
                 while (std::optional<PipeJob> job = jobs->Receive()) (*job)();
               }),
               "wire-pipe-" + std::to_string(index));
}

std::jthread StartPollThread(zplatform::gpu::InstanceHandle instance,
                             std::shared_ptr<Channel<WGPUFuture>> futures) {
  return Named(std::jthread([instance = std::move(instance), futures = std::move(futures)] {
    std::vector<WGPUFuture> pending;
    while (true) {
      // With nothing pending the thread sleeps until a future arrives; otherwise it wakes at least
      // every kPollPeriod to poll.
      std::optional<WGPUFuture> next =
          pending.empty() ? futures->Receive() : futures->ReceiveFor(kPollPeriod);
      if (next) {
        pending.push_back(*next);
      } else if (futures->closed()) {
        // Futures still pending at this point are dropped unpolled.
        return;
      }
      for (size_t i = 0; i < pending.size();) {
        // A timeout of 0 only polls. A completed entry is replaced by the last one, so i stays put
        // to check the entry moved in: [a, b, c] without a becomes [c, b].
        WGPUFutureWaitInfo info{pending[i], false};
        wgpuInstanceWaitAny(instance.get(), 1, &info, 0);
        if (info.completed) {
          pending[i] = pending.back();
          pending.pop_back();
        } else {
          ++i;
        }
      }
    }
  }), "wire-poll");
}

std::jthread StartGcThread(std::shared_ptr<Channel<PipeJob>> jobs) {
  return Named(std::jthread([jobs = std::move(jobs)] {
                 while (std::optional<PipeJob> job = jobs->Receive()) (*job)();
               }),
               "wire-gc");
}

}  // namespace zantrel_host::wire

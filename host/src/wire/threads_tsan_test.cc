// The objects the wire's threads share, driven from several threads (built with
// ThreadSanitizer as well): job slots, the channel and the callback queue. The jobs here call
// nothing of the implementation.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/src/wire/callback_queue.h"
#include "host/src/wire/channel.h"
#include "host/src/wire/pipe_job_slot.h"

namespace zantrel_host::wire {
namespace {

TEST(WireThreadsShared, EveryWaiterSeesTheResultStoredOnAnotherThread) {
  // Each round takes a fresh slot, so over the rounds a waiter may arrive before or after the
  // result is stored; both must see it.
  for (int round = 0; round < 50; ++round) {
    PipeJobSlot slot;
    std::vector<std::thread> waiters;
    std::atomic<int> seen{0};
    for (int i = 0; i < 4; ++i) {
      waiters.emplace_back([&] {
        const PipeJobResult result = slot.Wait();
        // Waiters count matches in an atomic, and the main thread checks the total once they are
        // joined.
        if (result.error == "failed" && result.kind == PipeJobKind::kComputePipeline) ++seen;
      });
    }
    std::thread worker([&] {
      PipeJobResult result;
      result.kind = PipeJobKind::kComputePipeline;
      result.error = "failed";
      slot.Set(std::move(result));
    });
    worker.join();
    for (auto& waiter : waiters) waiter.join();
    EXPECT_EQ(seen.load(), 4);
    // The result carried an error text, which makes the state kFailed; the default result in the
    // next test ends as kDone.
    EXPECT_EQ(slot.PeekState().state, PipeJobSlot::State::kFailed);
    EXPECT_EQ(slot.PeekState().error, "failed");
    EXPECT_EQ(slot.generation(), 1u);
  }
}

TEST(WireThreadsShared, PeekNeverWaits) {
  PipeJobSlot slot;
  // Nothing else runs here, so a PeekState that waited for a result would hang the test.
  EXPECT_EQ(slot.PeekState().state, PipeJobSlot::State::kRunning);
  slot.Set(PipeJobResult{});
  EXPECT_EQ(slot.PeekState().state, PipeJobSlot::State::kDone);
}

TEST(WireThreadsShared, TheChannelHandsEachItemToExactlyOneReceiver) {
  Channel<int> channel;
  std::atomic<long> sum{0};
  std::atomic<int> count{0};
  std::vector<std::thread> receivers;
  for (int r = 0; r < 3; ++r) {
    receivers.emplace_back([&] {
      while (std::optional<int> item = channel.Receive()) {
        sum += *item;
        ++count;
      }
    });
  }
  std::vector<std::thread> senders;
  for (int s = 0; s < 3; ++s) {
    senders.emplace_back([&, s] {
      // The senders cover 1 to 1000, 1001 to 2000 and 2001 to 3000. The sum of 4501500 therefore
      // exposes an item lost while another is delivered twice, which the count alone would miss.
      for (int i = 1; i <= 1000; ++i) channel.Send(i + s * 1000);
    });
  }
  for (auto& sender : senders) sender.join();
  // Closed only after the last send. The receivers must still drain what is queued before Receive
  // returns empty and ends their loops.
  channel.Close();
  for (auto& receiver : receivers) receiver.join();
  EXPECT_EQ(count.load(), 3000);
  EXPECT_EQ(sum.load(), 3000L * 3001 / 2);
  int late = 5;
  EXPECT_FALSE(channel.Send(late));
}

TEST(WireThreadsShared, TheQueueKeepsEveryEventAndWakesForEach) {
  CallbackQueue queue;
  std::atomic<int> wakes{0};
  queue.wake = [&] { ++wakes; };
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&, p] {
      for (uint32_t i = 0; i < 250; ++i) queue.Push(WorkDone{p * 1000 + i});
    });
  }
  // Drains while the producers are still pushing. A lost event would keep this loop from ending.
  size_t taken = 0;
  while (taken < 1000) taken += queue.events.TakeAll().size();
  // An event can be taken before its producer has called wake, so the wake count is final only
  // after the joins.
  for (auto& producer : producers) producer.join();
  EXPECT_EQ(taken, 1000u);
  EXPECT_EQ(wakes.load(), 1000);
}

}  // namespace
}  // namespace zantrel_host::wire

// The dispatch ring as frame generation uses it: the swap chain's presenter thread turns it at
// every dispatch while the main thread reads and resets the series for the statistics. Built
// under ThreadSanitizer, which fails the test on any race.
#include "host/src/upscale/frame_gen_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace zantrel_host {
namespace {

TEST(FrameGenRingTest, ThePresenterTurnsWhileTheStatisticsReadAndReset) {
  constexpr uint64_t kTurns = 20'000;
  DispatchRing ring;
  std::atomic<bool> done{false};
  std::thread presenter([&] {
    for (uint64_t i = 0; i < kTurns; ++i) ring.Turn(RingTicks{i, i + 1'000'000}, 1e9);
    done = true;
  });
  size_t largest = 0;
  uint64_t reads = 0;
  while (!done) {
    largest = std::max(largest, ring.samples().size());
    if (++reads % 16 == 0) ring.ClearSamples();
    (void)ring.count();
  }
  presenter.join();
  EXPECT_EQ(ring.count(), kTurns);
  EXPECT_LE(largest, size_t{2048});
  for (const double ms : ring.samples()) EXPECT_EQ(ms, 1.0);
}

}  // namespace
}  // namespace zantrel_host

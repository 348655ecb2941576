/*
 * Feeds ScanoutTracker scripted presents through a fake swapchain and checks the samples, the
 * queue, the counters and the report text. Record reads the swapchain while it runs, so each test
 * sets the present count and the frame statistics first and calls Record after. Times are plain
 * numbers passed in by the tests, and no real clock is involved.
 */
#include "host/src/presentation/scanout_tracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/src/presentation/swapchain_messages.h"
#include "platform/swapchain_stats/fake/fake_swapchain_stats.h"

namespace zantrel_host::presentation {
namespace {

// At this frequency a tick is one nanosecond, so kMs below is a million ticks and a single tick is
// 0.000001 ms.
constexpr double kFrequency = 1e9;
constexpr int64_t kMs = 1'000'000;

// A media source that answers with a fixed mode, or fails.
class FixedMode final : public CompositionModeSource {
 public:
  // Without a value the source reports an error, which the tracker must count as not available and
  // not as failure.
  explicit FixedMode(std::optional<uint32_t> mode) : mode_(mode) {}
  zb::Result<uint32_t> CompositionMode() override {
    if (!mode_) return zb::MakeError(zb::ErrorKind::kUnavailable, "no media statistics");
    return *mode_;
  }

 private:
  std::optional<uint32_t> mode_;
};

// One present: its count, frame start and call time, and the statistics the swapchain shows
// right after it.
struct Present {
  uint32_t count;
  int64_t frame_start;
  int64_t before;
  uint32_t shown_count;  // 0: nothing shown yet
  int64_t shown_at;
};

// One scripted run on a fresh tracker, with the samples and the queue length expected at its end.
struct MatchCase {
  std::string name;
  std::vector<Present> presents;
  std::vector<double> from_start;    // expected samples, ms
  std::vector<double> from_present;  // ms
  size_t pending;
};

TEST(ScanoutTrackerTest, MatchesPresentsWithTheFrameShown) {
  // In the first case frame 1 starts at 100 ms, is presented at 110 and shown at 140, which gives
  // 40 and 30 ms; present 2 is still queued. The last case ends one tick below the 1000 ms limit,
  // so it is sampled, while exactly 1000 ms is not.
  const std::vector<MatchCase> cases = {
      {"the frame shown at the next present gives both samples",
       {{1, 100 * kMs, 110 * kMs, 0, 0}, {2, 120 * kMs, 130 * kMs, 1, 140 * kMs}},
       {40.0}, {30.0}, 1},
      {"a present passed over without being shown gives no sample",
       {{1, 100 * kMs, 101 * kMs, 0, 0}, {2, 110 * kMs, 111 * kMs, 0, 0},
        {3, 120 * kMs, 121 * kMs, 2, 150 * kMs}},
       {40.0}, {39.0}, 1},
      {"a frame start of 0 is counted but never sampled",
       {{1, 0, 10 * kMs, 1, 20 * kMs}}, {}, {}, 0},
      {"a scanout 1000 ms or more after the frame start gives no sample",
       {{1, 100 * kMs, 100 * kMs, 1, 1100 * kMs}}, {}, {}, 0},
      {"a scanout before the frame start gives no sample",
       {{1, 100 * kMs, 100 * kMs, 1, 99 * kMs}}, {}, {}, 0},
      {"just under 1000 ms still counts",
       {{1, 100 * kMs, 100 * kMs, 1, 1100 * kMs - 1}}, {999.999999}, {999.999999}, 0},
  };
  for (const MatchCase& c : cases) {
    zswapchain::FakeSwapchainStats stats;
    ScanoutTracker tracker;
    for (const Present& p : c.presents) {
      stats.SetLastPresentCount(p.count);
      // The tracker reads only the shown count and the scanout time; the middle value has no
      // effect on it.
      stats.SetFrameStatistics({p.shown_count, 0, p.shown_at});
      // Each call is given half a millisecond, which is where the 0.5 per present in the total
      // below comes from.
      tracker.Record(stats, nullptr, p.frame_start, p.before, p.before + kMs / 2, kFrequency);
    }
    EXPECT_EQ(tracker.presents(), c.presents.size()) << c.name;
    EXPECT_EQ(tracker.pending(), c.pending) << c.name;
    // Must stop the test on a mismatch, because the loop below indexes the series by the expected
    // size.
    ASSERT_EQ(tracker.frame_start_to_scanout_ms().size(), c.from_start.size()) << c.name;
    for (size_t i = 0; i < c.from_start.size(); ++i) {
      EXPECT_NEAR(tracker.frame_start_to_scanout_ms()[i], c.from_start[i], 1e-9) << c.name;
      EXPECT_NEAR(tracker.present_to_scanout_ms()[i], c.from_present[i], 1e-9) << c.name;
    }
    EXPECT_NEAR(tracker.present_time_ms(), 0.5 * static_cast<double>(c.presents.size()), 1e-9)
        << c.name;
  }
}

TEST(ScanoutTrackerTest, FailedQueriesRecordNothingForTheirStep) {
  zswapchain::FakeSwapchainStats stats;
  ScanoutTracker tracker;
  stats.FailLastPresentCount(true);
  stats.SetFrameStatistics({1, 0, 50 * kMs});
  // The statistics name present 1, but without its count nothing was queued for them to match. The
  // present is counted all the same.
  tracker.Record(stats, nullptr, 10 * kMs, 10 * kMs, 11 * kMs, kFrequency);
  EXPECT_EQ(tracker.pending(), 0u);
  EXPECT_EQ(tracker.presents(), 1u);

  stats.FailLastPresentCount(false);
  stats.FailFrameStatistics(true);
  stats.SetLastPresentCount(2);
  tracker.Record(stats, nullptr, 20 * kMs, 20 * kMs, 21 * kMs, kFrequency);
  EXPECT_EQ(tracker.pending(), 1u) << "queued, but not matched";
  EXPECT_TRUE(tracker.frame_start_to_scanout_ms().empty());
}

TEST(ScanoutTrackerTest, ThePendingQueueKeepsTheNewest64) {
  zswapchain::FakeSwapchainStats stats;
  ScanoutTracker tracker;
  // Nothing is matched in this loop, so the queue only grows until trimming starts at the 65th
  // present. Of 100 presents the first 36 are dropped.
  for (uint32_t count = 1; count <= 100; ++count) {
    stats.SetLastPresentCount(count);
    tracker.Record(stats, nullptr, count * kMs, count * kMs, count * kMs, kFrequency);
  }
  EXPECT_EQ(tracker.pending(), ScanoutTracker::kMaxPending);
  // The oldest kept is present 37: showing it still gives its sample.
  stats.SetLastPresentCount(101);
  // Present 101 brings the queue to 65 entries, and 37 is found only because matching runs before
  // trimming.
  stats.SetFrameStatistics({37, 0, 37 * kMs + 5 * kMs});
  tracker.Record(stats, nullptr, 101 * kMs, 101 * kMs, 101 * kMs, kFrequency);
  ASSERT_EQ(tracker.frame_start_to_scanout_ms().size(), 1u);
  EXPECT_NEAR(tracker.frame_start_to_scanout_ms()[0], 5.0, 1e-9);
}

TEST(ScanoutTrackerTest, BothSeriesStopAtTheirCapacityUntilAReset) {
  zswapchain::FakeSwapchainStats stats;
  ScanoutTracker tracker;
  // Five presents beyond the capacity, which must be counted but give no samples.
  const uint32_t total = ScanoutTracker::kSeriesCapacity + 5;
  for (uint32_t count = 1; count <= total; ++count) {
    // Every frame is shown 2 ms after it started, by the time of its own present.
    stats.SetLastPresentCount(count);
    // Statistics carry the count of the present being recorded, so each one is queued and matched
    // within a single Record call.
    stats.SetFrameStatistics({count, count, int64_t{count} * kMs + 2 * kMs});
    tracker.Record(stats, nullptr, int64_t{count} * kMs, int64_t{count} * kMs,
                   int64_t{count} * kMs, kFrequency);
  }
  EXPECT_EQ(tracker.frame_start_to_scanout_ms().size(), ScanoutTracker::kSeriesCapacity);
  EXPECT_EQ(tracker.present_to_scanout_ms().size(), ScanoutTracker::kSeriesCapacity);
  EXPECT_EQ(tracker.presents(), total) << "presents are still counted";

  tracker.ResetSeries();
  EXPECT_TRUE(tracker.frame_start_to_scanout_ms().empty());
  // Counts go on from where they were, since a reset empties the series and not the queue or the
  // counters. The new latency is 3 ms, to differ from the earlier 2 ms.
  stats.SetLastPresentCount(total + 1);
  stats.SetFrameStatistics({total + 1, 0, int64_t{total + 1} * kMs + 3 * kMs});
  tracker.Record(stats, nullptr, int64_t{total + 1} * kMs, int64_t{total + 1} * kMs,
                 int64_t{total + 1} * kMs, kFrequency);
  ASSERT_EQ(tracker.frame_start_to_scanout_ms().size(), 1u);
  EXPECT_NEAR(tracker.frame_start_to_scanout_ms()[0], 3.0, 1e-9);
}

TEST(ScanoutTrackerTest, CountsCompositionModes) {
  zswapchain::FakeSwapchainStats stats;
  ScanoutTracker tracker;
  FixedMode composed(0), overlay(1), none(2), failure(3), far_failure(7), failing(std::nullopt);
  for (CompositionModeSource* media : std::vector<CompositionModeSource*>{
           &composed, &overlay, &none, &failure, &far_failure, &failing, nullptr, &composed}) {
    // A frame start of 0 keeps the latency series out of this test; only the mode counters matter.
    tracker.Record(stats, media, 0, 0, 0, kFrequency);
  }
  const auto& counts = tracker.mode_counts();
  // Composed came twice, overlay and none once each. Modes 3 and 7 both land in failure, and the
  // failing source and the null pointer both land in not available.
  EXPECT_EQ(std::vector<uint32_t>(counts, counts + 5), (std::vector<uint32_t>{2, 1, 1, 2, 2}));
}

TEST(ScanoutTrackerTest, ReportsQuantilesAndTheSummaryLine) {
  zswapchain::FakeSwapchainStats stats;
  ScanoutTracker tracker;
  // An empty series has NaN quantiles: JSON shows them as null, while the summary line prints NaN.
  EXPECT_EQ(TickToScanoutJson(tracker).dump(), R"({"median":null,"p95":null,"p99":null,"n":0})");
  EXPECT_EQ(PresentSummaryText(tracker),
            "presents 0 | latency frame start -> scanout median NaN p95 NaN ms, Present -> "
            "scanout median NaN p95 NaN ms (0 samples) | DXGI media composition mode: composed 0 "
            "overlay 0 none 0 failure 0 n/a 0 | Present() 0.000 ms avg");

  // Scanouts 1..20 ms after the frame starts (given in reverse), 0.5 ms after each call, and
  // presents that took 1 ms each.
  for (uint32_t i = 1; i <= 20; ++i) {
    // Starts lie a full second apart, so the latencies of 1 to 20 ms never reach into the next
    // frame.
    const int64_t start = int64_t{i} * 1000 * kMs;
    // Present 1 takes 20 ms and present 20 takes 1 ms, so the samples arrive in falling order and
    // the quantiles are right only if the report sorts them.
    const int64_t scanout = start + int64_t{21 - i} * kMs;
    stats.SetLastPresentCount(i);
    stats.SetFrameStatistics({i, i, scanout});
    // The call begins 0.5 ms before the scanout and ends 0.5 ms after it: latency is measured from
    // its beginning, and its full 1 ms goes into the average.
    tracker.Record(stats, nullptr, start, scanout - kMs / 2, scanout - kMs / 2 + kMs, kFrequency);
  }
  // index round(19 × q): median 10 -> 11 ms, p95 18.05 -> 18 -> 19 ms, p99 18.81 -> 19 -> 20 ms.
  EXPECT_EQ(TickToScanoutJson(tracker).dump(), R"({"median":11.0,"p95":19.0,"p99":20.0,"n":20})");
  // All 20 presents were recorded without a media source, hence n/a 20.
  EXPECT_EQ(PresentSummaryText(tracker),
            "presents 20 | latency frame start -> scanout median 11.00 p95 19.00 ms, Present -> "
            "scanout median 0.50 p95 0.50 ms (20 samples) | DXGI media composition mode: composed "
            "0 overlay 0 none 0 failure 0 n/a 20 | Present() 1.000 ms avg");
}

}  // namespace
}  // namespace zantrel_host::presentation

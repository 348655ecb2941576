/*
 * Checks how PresentStats turns recorded frames into predicted vblanks, latency samples, miss and
 * repeat counts, cost quantiles and JSON. The tests feed RecordFrame hand-written timestamps and a
 * fixed vblank grid, so no clock, thread or device is involved and results can be compared
 * exactly. They then read the outcome through the Locked view, which holds the stats mutex for as
 * long as it lives. That view must be gone before the next RecordFrame on the same thread, hence
 * the inner blocks and the one-line temporaries.
 */
#include "host/src/presentation/present_stats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zantrel_host::presentation {
namespace {

// Ticks are nanoseconds here: one million of them make the millisecond that Ms() divides by.
constexpr int64_t kMs = 1'000'000;
constexpr int64_t kP = 16'666'667;  // 60 Hz
// An arbitrary vblank far from zero. Zero means an unknown tick, an unpaced target or no previous
// vblank, so times a few milliseconds before kV must stay positive.
constexpr int64_t kV = 10'000'000'000;

class Grid {
 public:
  explicit Grid(int64_t last = kV, int64_t period = kP) { Set(last, period); }
  // Can be called between frames to move the grid, since RecordFrame loads the cells anew on each
  // call.
  void Set(int64_t last, int64_t period) {
    cells_.last_vblank = last;
    cells_.period = period;
  }
  const VblankCells* cells() const { return &cells_; }

 private:
  VblankCells cells_;
};

// The comparisons with recorded samples have no tolerance, so this divides as double and narrows
// to float last.
std::vector<float> Ms(const std::vector<int64_t>& ticks) {
  std::vector<float> out;
  for (int64_t t : ticks) out.push_back(static_cast<float>(static_cast<double>(t) / 1e6));
  return out;
}

// Copies the samples out, because a span has no equality operator and this one views storage
// guarded by the lock. In a one-line use the temporary Locked lives until the full expression
// ends, so the copy is made under the lock.
std::vector<float> Series(std::span<const float> s) { return {s.begin(), s.end()}; }

TEST(PresentStats, FifoPredictsVblanksAndCountsRepeats) {
  struct Frame {
    int64_t grid_last;  // the vblank clock's last vblank when the frame is recorded
    int64_t gpu_done;
  };
  // Each entry of shown belongs to the frame at the same index. The first frame has no
  // predecessor, so it can neither be moved nor add repeats.
  struct Case {
    const char* name;
    std::vector<Frame> frames;
    std::vector<int64_t> shown;  // predicted vblanks
    uint64_t repeats;
  };
  // Repeats are the rounded gap in periods minus one, counted only above one and a half periods. A
  // gap of 3P gives 3 - 1 = 2, 1.6P rounds to 2 and gives 1, and 1.4P stays under the limit. In
  // the first case both frames predict V + P, so the second is pushed to V + 2P, a gap of one
  // period.
  const std::vector<Case> cases = {
      {"done 1 ms after V shows on V + P; the next one, also done before V + P, on V + 2P",
       {{kV, kV + 1 * kMs}, {kV, kV + 5 * kMs}},
       {kV + kP, kV + 2 * kP},
       0},
      {"done exactly on a vblank shows on it", {{kV, kV}}, {kV}, 0},
      {"V then V + 3P: two vblanks repeated", {{kV, kV}, {kV, kV + 3 * kP - kMs}}, {kV, kV + 3 * kP}, 2},
      // A grid that moved by 0.4 P (or 0.6 P) between frames.
      {"V then V + 1.4P: none", {{kV, kV}, {kV + 4 * kP / 10, kV + kP}}, {kV, kV + 14 * kP / 10}, 0},
      {"V then V + 1.6P: one", {{kV, kV}, {kV + 6 * kP / 10, kV + kP}}, {kV, kV + 16 * kP / 10}, 1},
  };
  for (const Case& c : cases) {
    PresentStats stats(/*fifo=*/true);
    Grid grid;
    std::vector<int64_t> expected_ms;
    const int64_t tick = kV - 20 * kMs;
    for (size_t i = 0; i < c.frames.size(); ++i) {
      grid.Set(c.frames[i].grid_last, kP);
      stats.RecordFrame(grid.cells(), tick, tick + kMs, c.frames[i].gpu_done, 0);
      expected_ms.push_back(c.shown[i] - tick);
    }
    const auto locked = stats.Lock();
    EXPECT_EQ(Series(locked.tick_to_vblank_ms()), Ms(expected_ms)) << c.name;
    EXPECT_EQ(locked.repeated_vblanks(), c.repeats) << c.name;
    // The whole-run count has its own previous vblank, and the two agree here because nothing was
    // reset.
    EXPECT_EQ(locked.run_repeated_vblanks(), c.repeats) << c.name;
  }
}

TEST(PresentStats, PacedFramesMoreThanHalfAPeriodLateAreMisses) {
  struct Case {
    const char* name;
    int64_t target;  // for a frame shown on kV + kP
    uint64_t late;
  };
  // The limit is strict: with the target at V + P - P/2, adding P/2 gives exactly V + P, which is
  // not greater, so the frame is on time. With the target at V, the frame is a full period late.
  const std::vector<Case> cases = {
      {"shown on its target", kV + kP, 0},
      {"half a period after the target is not late", kV + kP - kP / 2, 0},
      {"one period after the target", kV, 1},
      {"shown before the target", kV + 2 * kP, 0},
  };
  for (const Case& c : cases) {
    PresentStats stats(true);
    Grid grid;
    stats.RecordFrame(grid.cells(), kV, kV + kMs, kV + 2 * kMs, c.target);
    // A target of 0 skips the miss check, so this frame, pushed to V + 2P, must leave paced at 1.
    stats.RecordFrame(grid.cells(), kV, kV + kMs, kV + 2 * kMs, 0);  // not paced
    const auto locked = stats.Lock();
    EXPECT_EQ(locked.paced(), 1u) << c.name;
    EXPECT_EQ(locked.paced_late(), c.late) << c.name;
    EXPECT_EQ(locked.miss_count(), c.late) << c.name;
  }
}

TEST(PresentStats, MailboxCountsAFrameOnlyOnceItCouldNoLongerBeReplaced) {
  PresentStats stats(/*fifo=*/false);
  Grid grid;
  const int64_t tick_a = kV - 5 * kMs;
  // Pending means no sample yet: in mailbox mode a frame's sample is added by a later RecordFrame
  // call.
  stats.RecordFrame(grid.cells(), tick_a, kV - 4 * kMs, kV + 2 * kMs, 0);  // A: pending on V + P
  // B's GPU work ends before V + P: B replaces A, which gets no sample.
  stats.RecordFrame(grid.cells(), kV + 3 * kMs, kV + 4 * kMs, kV + 10 * kMs, 0);
  EXPECT_TRUE(stats.Lock().tick_to_vblank_ms().empty());
  // C's ends after B's vblank (V + P): B was on screen.
  stats.RecordFrame(grid.cells(), kV + 12 * kMs, kV + 13 * kMs, kV + kP + kMs, 0);
  {
    const auto locked = stats.Lock();
    // B was ticked at V + 3 ms and shown at V + P, which gives P - 3 ms.
    EXPECT_EQ(Series(locked.tick_to_vblank_ms()), Ms({kP - 3 * kMs}));
    EXPECT_EQ(locked.repeated_vblanks(), 0u);
    EXPECT_EQ(locked.run_repeated_vblanks(), 0u) << "whole-run repeats are a FIFO matter";
    EXPECT_EQ(locked.paced(), 0u);
  }
  // A frame without a tick gives no sample when replaced later.
  stats.RecordFrame(grid.cells(), 0, kV + 40 * kMs, kV + 41 * kMs, 0);
  // The call before this one ended at V + 41 ms, after C's vblank at V + 2P (about 33.3 ms), and
  // so added C's sample. This one ends after the untimed frame's vblank at V + 3P but adds
  // nothing, which leaves two samples.
  stats.RecordFrame(grid.cells(), kV + 60 * kMs, kV + 61 * kMs, kV + 4 * kP, 0);
  EXPECT_EQ(stats.Lock().tick_to_vblank_ms().size(), 2u);
}

TEST(PresentStats, FrameWithoutTickIsTrackedButAddsNoSamples) {
  PresentStats stats(true);
  Grid grid;
  stats.RecordFrame(grid.cells(), 0, kV, kV + kMs, 0);
  {
    // The ring and the frame count do not depend on the tick; only the three series do.
    const auto locked = stats.Lock();
    EXPECT_EQ(locked.frames_recorded(), 1u);
    EXPECT_EQ(locked.recent_frames().size(), 1u);
    EXPECT_TRUE(locked.tick_to_present_ms().empty());
    EXPECT_TRUE(locked.tick_to_gpu_done_ms().empty());
    EXPECT_TRUE(locked.tick_to_vblank_ms().empty());
  }
  // It took V + P, so the next frame done before V + P goes to V + 2P.
  const int64_t tick = kV + 2 * kMs;
  stats.RecordFrame(grid.cells(), tick, tick + kMs, kV + 5 * kMs, 0);
  // Had the untimed frame not been remembered as previous, this one would have been placed on V +
  // P and the sample would be one period shorter.
  EXPECT_EQ(Series(stats.Lock().tick_to_vblank_ms()), Ms({kV + 2 * kP - tick}));
}

TEST(PresentStats, WithoutVblankGridOnlyTheSeriesAndTheRingGrow) {
  PresentStats stats(true);
  // A period of 0 stands for a clock without a usable grid and must act like a null pointer.
  Grid warming(kV, 0);
  stats.RecordFrame(nullptr, kV, kV + 2 * kMs, kV + 5 * kMs, kV + kP);
  stats.RecordFrame(warming.cells(), kV, kV + 2 * kMs, kV + 5 * kMs, kV + kP);
  const auto locked = stats.Lock();
  EXPECT_EQ(Series(locked.tick_to_present_ms()), Ms({2 * kMs, 2 * kMs}));
  EXPECT_EQ(Series(locked.tick_to_gpu_done_ms()), Ms({5 * kMs, 5 * kMs}));
  EXPECT_TRUE(locked.tick_to_vblank_ms().empty());
  // Both frames carried a target, but without a grid there is no shown vblank to compare it with,
  // so they do not count as paced.
  EXPECT_EQ(locked.paced(), 0u);
  EXPECT_EQ(locked.frames_recorded(), 2u);
}

// A session that never resets must not stop counting misses when the series are full: only the
// samples stop, everything the pacer and the frame clock rely on goes on.
TEST(PresentStats, FullSeriesStopOnlyTheSamples) {
  PresentStats stats(true);
  Grid grid;
  int64_t frame_vblank = kV;
  for (size_t i = 0; i < PresentStats::kSeriesCapacity; ++i) {
    frame_vblank += kP;
    // Ending 3 ms before its vblank puts each frame exactly one period after the last, so the loop
    // adds neither repeats nor misses.
    const int64_t done = frame_vblank - 3 * kMs;
    stats.RecordFrame(grid.cells(), done - 5 * kMs, done - 4 * kMs, done, frame_vblank);
  }
  {
    const auto locked = stats.Lock();
    EXPECT_EQ(locked.tick_to_present_ms().size(), PresentStats::kSeriesCapacity);
    EXPECT_EQ(locked.tick_to_vblank_ms().size(), PresentStats::kSeriesCapacity);
    EXPECT_EQ(locked.paced(), PresentStats::kSeriesCapacity);
    EXPECT_EQ(locked.paced_late(), 0u);
  }

  // A late paced frame after two unshown vblanks, then one on time.
  frame_vblank += 3 * kP;
  // Shown three periods after the previous frame, which adds two repeats, and one period after its
  // target, which is more than half a period and so a miss.
  stats.RecordFrame(grid.cells(), frame_vblank - 8 * kMs, frame_vblank - 7 * kMs, frame_vblank - 3 * kMs,
                    frame_vblank - kP);
  frame_vblank += kP;
  stats.RecordFrame(grid.cells(), frame_vblank - 8 * kMs, frame_vblank - 7 * kMs, frame_vblank - 3 * kMs,
                    frame_vblank);
  {
    auto locked = stats.Lock();
    EXPECT_EQ(locked.tick_to_present_ms().size(), PresentStats::kSeriesCapacity);
    EXPECT_EQ(locked.tick_to_gpu_done_ms().size(), PresentStats::kSeriesCapacity);
    EXPECT_EQ(locked.tick_to_vblank_ms().size(), PresentStats::kSeriesCapacity);
    EXPECT_EQ(locked.paced(), PresentStats::kSeriesCapacity + 2);
    EXPECT_EQ(locked.paced_late(), 1u);
    EXPECT_EQ(locked.miss_count(), 1u);
    EXPECT_EQ(locked.repeated_vblanks(), 2u);
    EXPECT_EQ(locked.run_repeated_vblanks(), 2u);
    EXPECT_EQ(locked.frames_recorded(), PresentStats::kSeriesCapacity + 2);

    // Needs a non-const Locked. The checks below separate what goes with the series from what must
    // outlive a reset.
    locked.Reset();
    EXPECT_TRUE(locked.tick_to_present_ms().empty());
    EXPECT_TRUE(locked.tick_to_vblank_ms().empty());
    EXPECT_EQ(locked.paced(), 0u);
    EXPECT_EQ(locked.paced_late(), 0u);
    EXPECT_EQ(locked.repeated_vblanks(), 0u);
    EXPECT_EQ(locked.miss_count(), 1u) << "the pacer compares against it: never reset";
    EXPECT_EQ(locked.run_repeated_vblanks(), 2u);
    EXPECT_EQ(locked.frames_recorded(), PresentStats::kSeriesCapacity + 2);
    EXPECT_EQ(locked.recent_frames().size(), PresentStats::kRecentFrames);
  }
  // The previous vblank survived the reset: a frame on the same vblank moves to the next.
  stats.RecordFrame(grid.cells(), frame_vblank - 8 * kMs, frame_vblank - 7 * kMs, frame_vblank - 3 * kMs, 0);
  // The frame is ticked 8 ms before the vblank already taken and lands one period after it, hence
  // P + 8 ms. It also shows that sampling resumes once the series are emptied.
  EXPECT_EQ(Series(stats.Lock().tick_to_vblank_ms()), Ms({kP + 8 * kMs}));
}

TEST(PresentStats, FrameCostQuantile) {
  struct Frame {
    int64_t tick, present, gpu_done;
  };
  // Frames 100 ms apart whose GPU work ends at Present: cost = present - tick.
  const auto spaced = [](std::vector<int64_t> costs_ms) {
    std::vector<Frame> frames;
    int64_t t = kV;
    frames.push_back({t, t + kMs, t + kMs});  // the oldest is only ever the older of a pair
    for (int64_t c : costs_ms) {
      t += 100 * kMs;
      frames.push_back({t, t + c * kMs, t + c * kMs});
    }
    return frames;
  };
  std::vector<Frame> overlapping;  // every 3 ms: 1 ms of CPU, GPU busy until 6 ms after the tick
  // The older frame's GPU work ends 3 ms after the newer tick, so of the newer frame's work up to
  // 6 ms only 3 ms count. With 1 ms of CPU the cost is 4 ms.
  for (int i = 0; i < 12; ++i) overlapping.push_back({kV + 3 * i * kMs, kV + (3 * i + 1) * kMs, kV + (3 * i + 6) * kMs});
  std::vector<Frame> with_untimed = spaced({1, 2, 3, 4, 5, 6, 7, 8});
  // Index 0 is the extra oldest frame, so this drops the 4 ms cost. Seven costs remain, one short
  // of the required eight.
  with_untimed[4].tick = 0;

  struct Case {
    const char* name;
    std::vector<Frame> frames;
    size_t n;
    double q;
    std::optional<int64_t> cost;
  };
  // The index is q times (count - 1), with halves rounded up: 0.9 * 7 = 6.3 picks index 6 (7 ms),
  // 0.5 * 7 = 3.5 picks index 4 (5 ms), and 0.9 * 15 = 13.5 picks index 14 (15 ms). With n = 8 the
  // newest nine frames form eight pairs, so the 50 ms costs drop out.
  const std::vector<Case> cases = {
      {"7 pairs", spaced({1, 2, 3, 4, 5, 6, 7}), 32, 0.9, std::nullopt},
      {"8 costs, q 0.9: index round(6.3)", spaced({8, 1, 7, 2, 6, 3, 5, 4}), 32, 0.9, 7 * kMs},
      {"8 costs, q 0.5: index round(3.5)", spaced({8, 1, 7, 2, 6, 3, 5, 4}), 32, 0.5, 5 * kMs},
      {"16 costs, q 0.9: index round(13.5)", spaced({16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}), 32, 0.9, 15 * kMs},
      {"n limits the frames", spaced({50, 50, 50, 50, 1, 2, 3, 4, 5, 6, 7, 8}), 8, 0.9, 7 * kMs},
      {"a frame without tick gives no cost", with_untimed, 32, 0.5, std::nullopt},
      {"only GPU time after the older frame's counts", overlapping, 32, 0.5, 4 * kMs},
  };
  for (const Case& c : cases) {
    PresentStats stats(true);
    // Costs come from the ring, which is filled before the grid is looked at, so no vblank cells
    // are needed.
    for (const Frame& f : c.frames) stats.RecordFrame(nullptr, f.tick, f.present, f.gpu_done, 0);
    EXPECT_EQ(stats.Lock().FrameCostQuantile(c.n, c.q), c.cost) << c.name;
  }
}

TEST(PresentStats, LatencyJsonGolden) {
  PresentStats stats(true);
  Grid grid;
  stats.RecordFrame(grid.cells(), kV - 10 * kMs, kV - 8 * kMs, kV - 1 * kMs, kV);
  // Shown on V + P, 11.67 ms after its tick and a full period past its target: one late frame, but
  // no repeat, as the previous frame was shown on V.
  stats.RecordFrame(grid.cells(), kV + 5 * kMs, kV + 6 * kMs, kV + 14 * kMs, kV);
  // The exact string also pins key order, which ordered_json keeps as inserted, and the rounding
  // to two decimals. With two samples the median is the upper one.
  EXPECT_EQ(stats.Lock().LatencyJson().dump(),
            R"({"tickToPresentMs":{"n":2,"p5":1.0,"median":2.0,"p95":2.0,"p99":2.0,"max":2.0,"sd":0.5},)"
            R"("tickToGpuDoneMs":{"n":2,"p5":9.0,"median":9.0,"p95":9.0,"p99":9.0,"max":9.0,"sd":0.0},)"
            R"("tickToVblankMs":{"n":2,"p5":10.0,"median":11.67,"p95":11.67,"p99":11.67,"max":11.67,"sd":0.83},)"
            R"("fifo":true,"paced":2,"pacedLate":1,"repeatedVblanks":0})");
  // Without samples the quantiles are null rather than 0, so a reader can tell no data from zero
  // latency.
  PresentStats empty(false);
  EXPECT_EQ(empty.Lock().LatencyJson().dump(),
            R"({"tickToPresentMs":{"n":0,"p5":null,"median":null,"p95":null,"p99":null,"max":null,"sd":-0.0},)"
            R"("tickToGpuDoneMs":{"n":0,"p5":null,"median":null,"p95":null,"p99":null,"max":null,"sd":-0.0},)"
            R"("tickToVblankMs":{"n":0,"p5":null,"median":null,"p95":null,"p99":null,"max":null,"sd":-0.0},)"
            R"("fifo":false,"paced":0,"pacedLate":0,"repeatedVblanks":0})");
}

}  // namespace
}  // namespace zantrel_host::presentation

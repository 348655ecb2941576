// Per-frame cost of the pacing path: the GPU-done callback records a frame and the frame loop
// asks the pacer and takes its decision. The time per iteration is the time per frame; the
// budget is 2 microseconds.
#include <benchmark/benchmark.h>

#include "host/src/presentation/pacing.h"
#include "host/src/presentation/present_stats.h"
#include "host/src/presentation/vblank_clock.h"

namespace zantrel_host::presentation {
namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kP = 16'666'667;

// A steady 60 Hz run whose frames cost 8 ms from tick to GPU done; every ring is full before
// timing starts, and with `full_series` so are the 400,000-sample series.
class FrameLoop {
 public:
  explicit FrameLoop(bool full_series) {
    cells_.period = kP;
    const size_t warm_up = full_series ? PresentStats::kSeriesCapacity : 2 * PresentStats::kRecentFrames;
    for (size_t i = 0; i < warm_up; ++i) Frame();
  }

  void Frame() {
    now_ += kP;
    cells_.last_vblank.store(now_ - now_ % kP, std::memory_order_relaxed);
    const PaceAdvice advice = pacer_.Decide(now_, &cells_, stats_);
    const int64_t tick = advice.wait ? advice.wait_until : now_;
    const int64_t target = pacer_.TakeDecision(tick);
    stats_.RecordFrame(&cells_, tick, tick + 2 * kMs, tick + 8 * kMs, target);
  }

  PresentStats& stats() { return stats_; }

 private:
  int64_t now_ = 1'000 * kP;
  VblankCells cells_;
  PresentStats stats_{true};
  Pacer pacer_{true, 2 * kMs};
};

void BM_FrameWithFullSeries(benchmark::State& state) {
  FrameLoop loop(true);
  for (auto _ : state) loop.Frame();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameWithFullSeries);

// Series that still grow: their appends (and occasional reallocation) are part of the cost.
void BM_FrameWithGrowingSeries(benchmark::State& state) {
  FrameLoop loop(false);
  size_t frames = 0;
  for (auto _ : state) {
    loop.Frame();
    if (++frames == PresentStats::kSeriesCapacity / 2) {
      state.PauseTiming();
      loop.stats().Lock().Reset();
      frames = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameWithGrowingSeries);

}  // namespace
}  // namespace zantrel_host::presentation

BENCHMARK_MAIN();

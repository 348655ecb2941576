// When presented frames reached the screen: after every present the tracker queues the present's
// count with the frame's start and the time of the present call, and matches the queue against
// the swapchain's statistics of the newest frame shown. Two series come out of it: frame start
// to scanout and present call to scanout, in milliseconds. It also counts the presents, the time
// spent inside them and the composition modes the swapchain reported.
//
// One in each own swapchain; one more in the shell for the WebGPU implementation's own surface.
// Used on one thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "host/src/presentation/block_series.h"
#include "platform/swapchain_stats/swapchain_stats.h"

namespace zantrel_host::presentation {

// How the display composed the newest frame, where the swapchain can say.
class CompositionModeSource {
 public:
  virtual ~CompositionModeSource() = default;
  // 0 composed, 1 overlay, 2 none; 3 and above count as failure.
  virtual zb::Result<uint32_t> CompositionMode() = 0;
};

// The tracker's millisecond samples.
using SampleSeries = BlockSeries<double, 8192>;

class ScanoutTracker {
 public:
  static constexpr size_t kMaxPending = 64;
  // Like the present records' series: about 1.85 hours at 60 frames per second.
  static constexpr size_t kSeriesCapacity = 400'000;
  enum ModeCount { kComposed = 0, kOverlay, kNone, kFailure, kNotAvailable, kModeCounts };

  // After a present: `frame_start` 0 means unknown (counted, never sampled); `before` and `after`
  // bracket the present call; `frequency` is clock ticks per second. `media` may be null.
  void Record(zswapchain::SwapchainStats& swapchain, CompositionModeSource* media,
              int64_t frame_start, int64_t before, int64_t after, double frequency);
  // A present whose count and scanout are recorded elsewhere: counted and timed only.
  void CountPresent(int64_t before, int64_t after, double frequency);
  // Empties both series; they take samples again. The queue and the counters stay.
  void ResetSeries();

  uint64_t presents() const { return presents_; }
  double present_time_ms() const { return present_time_ms_; }
  size_t pending() const { return pending_size_; }
  const SampleSeries& frame_start_to_scanout_ms() const { return frame_start_to_scanout_; }
  const SampleSeries& present_to_scanout_ms() const { return present_to_scanout_; }
  const uint32_t (&mode_counts() const)[kModeCounts] { return mode_counts_; }

 private:
  struct Pending {
    int64_t frame_start;
    uint32_t present_count;
    int64_t present_time;
  };

  // A ring of the newest presents, oldest at pending_head_: one more than the bound, since a
  // record appends before it trims.
  std::array<Pending, kMaxPending + 1> pending_{};
  size_t pending_head_ = 0;
  size_t pending_size_ = 0;
  SampleSeries frame_start_to_scanout_;
  SampleSeries present_to_scanout_;
  uint64_t presents_ = 0;
  double present_time_ms_ = 0.0;
  uint32_t mode_counts_[kModeCounts] = {};
};

// The element at index round((n - 1) × q) of the sorted series; NaN for an empty one.
double SortedQuantile(std::span<const double> sorted, double q);

// {"median", "p95", "p99", "n"} of the frame start -> scanout series, two decimals, nulls when
// empty.
nlohmann::ordered_json TickToScanoutJson(const ScanoutTracker& tracker);

// The one-line summary the shell prints at exit.
std::string PresentSummaryText(const ScanoutTracker& tracker);

}  // namespace zantrel_host::presentation

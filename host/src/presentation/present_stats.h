// What became of each frame the own swapchain presented: when it was ticked, when Present was
// called, when its GPU work was done, and on which vblank it most likely reached the screen. The
// GPU-done callback records (on the thread that polls the device); the pacer, the frame clock
// and the statistics read on the main thread. One mutex guards it all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/src/presentation/fixed_ring.h"
#include "host/src/presentation/vblank_clock.h"

namespace zantrel_host::presentation {

struct FrameRecord {
  int64_t tick = 0;          // when the frame was started; 0 when unknown
  int64_t present_call = 0;  // just before Present
  int64_t gpu_done = 0;      // when the GPU-done callback ran
};

class PresentStats {
 public:
  static constexpr size_t kSeriesCapacity = 400'000;  // about 1.85 hours at 60 fps
  static constexpr size_t kRecentFrames = 64;
  using RecentFrames = FixedRing<FrameRecord, kRecentFrames>;

  // `fifo`: presents wait for a vblank and never replace each other.
  explicit PresentStats(bool fifo) : fifo_(fifo) {}
  PresentStats(const PresentStats&) = delete;
  PresentStats& operator=(const PresentStats&) = delete;

  // Records one presented frame. `vblank` is the vblank clock's cells (null without a clock);
  // `target` is the vblank the pacer aimed the frame at, 0 for a frame that was not paced.
  void RecordFrame(const VblankCells* vblank, int64_t tick, int64_t present_call, int64_t gpu_done,
                   int64_t target);

  // The record with its lock held, for readers that need several fields at one instant.
  class Locked {
   public:
    // Empties the three series (releasing their storage) and zeroes the paced, late and repeated
    // counts that go with them. The ring, the miss counter, the previous vblanks, the whole-run
    // counters and a pending mailbox frame stay.
    void Reset();

    // A quantile of recent frame costs: CPU time from tick to Present plus the GPU time that did
    // not overlap the previous frame's. Uses the newest n + 1 frames; none with fewer than 8 costs.
    std::optional<int64_t> FrameCostQuantile(size_t n, double q) const;

    // {"tickToPresentMs", "tickToGpuDoneMs", "tickToVblankMs", "fifo", "paced", "pacedLate",
    //  "repeatedVblanks"}.
    nlohmann::ordered_json LatencyJson() const;

    const RecentFrames& recent_frames() const { return s_.recent_; }
    // Late paced frames since creation; never reset, the pacer compares it with what it saw last.
    uint64_t miss_count() const { return s_.misses_; }
    uint64_t frames_recorded() const { return s_.frames_recorded_; }
    uint64_t run_repeated_vblanks() const { return s_.run_repeated_vblanks_; }
    uint64_t paced() const { return s_.paced_; }
    uint64_t paced_late() const { return s_.paced_late_; }
    uint64_t repeated_vblanks() const { return s_.repeated_vblanks_; }
    std::span<const float> tick_to_present_ms() const { return s_.tick_to_present_; }
    std::span<const float> tick_to_gpu_done_ms() const { return s_.tick_to_gpu_done_; }
    std::span<const float> tick_to_vblank_ms() const { return s_.tick_to_vblank_; }

   private:
    friend class PresentStats;
    explicit Locked(PresentStats& stats) : lock_(stats.mutex_), s_(stats) {}
    std::unique_lock<std::mutex> lock_;
    PresentStats& s_;
  };
  Locked Lock() { return Locked(*this); }

 private:
  struct PendingFrame {
    int64_t tick;
    int64_t vblank;
  };

  std::mutex mutex_;
  // guarded by mutex_:
  std::optional<PendingFrame> pending_;  // mailbox only: the frame that may still be replaced
  RecentFrames recent_;
  std::vector<float> tick_to_present_;
  std::vector<float> tick_to_gpu_done_;
  std::vector<float> tick_to_vblank_;
  int64_t previous_vblank_ = 0;  // 0 = none; goes with the series
  uint64_t misses_ = 0;
  uint64_t paced_ = 0;
  uint64_t paced_late_ = 0;
  uint64_t repeated_vblanks_ = 0;
  uint64_t frames_recorded_ = 0;
  uint64_t run_repeated_vblanks_ = 0;
  int64_t run_previous_vblank_ = 0;  // 0 = none
  const bool fifo_;
};

}  // namespace zantrel_host::presentation

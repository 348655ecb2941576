// The presents of a swapchain between the Present call and the screen, as a flip-model swapchain
// keeps them: presents that wait for a vblank leave the queue one per vblank (after their sync
// interval), presents with sync interval 0 are replaced by newer ones and leave at the next
// vblank together with them, and tearing presents reach the screen at once. Every frame that
// leaves the queue gives one signal to the frame-latency object. Plain logic without a lock: the
// present target guards it.
#pragma once

#include <cstdint>
#include <deque>

#include "platform/swapchain_stats/swapchain_stats.h"

namespace zpresent {

class FrameQueue {
 public:
  struct Presented {
    uint32_t present_count = 0;  // the present count given to this present
    uint32_t retired = 0;        // frames that left the queue because of it
  };

  // Queues one present. `tearing` (only with sync interval 0) shows it at `now` and retires every
  // frame still queued.
  Presented Present(uint32_t sync_interval, bool tearing, int64_t now);

  // A vblank of the display at `t`; gives the number of frames that left the queue.
  uint32_t Vblank(int64_t t);

  uint32_t last_present_count() const { return present_count_; }
  // The newest frame shown (present count 0 until the first).
  const zswapchain::FrameStatistics& statistics() const { return shown_; }
  size_t queued() const { return queue_.size(); }
  uint32_t refresh_count() const { return refresh_count_; }

 private:
  struct Queued {
    uint32_t present_count;
    uint32_t sync_interval;
  };

  void Show(uint32_t present_count, int64_t t);

  std::deque<Queued> queue_;
  uint32_t present_count_ = 0;
  uint32_t refresh_count_ = 0;
  zswapchain::FrameStatistics shown_;
};

}  // namespace zpresent

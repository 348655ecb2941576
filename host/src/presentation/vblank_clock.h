// The vblank clock: a thread ("vblank-clock") waits for the vblanks of one display and publishes
// the time of the latest one and the refresh period. The pacer, the present records and the
// page's frame clock read the two numbers without a lock, from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/display/display_clock.h"
#include "platform/window/priority.h"

namespace zantrel_host::presentation {

// A consistent-enough view of the vblank grid: readers combine a period with a vblank time of the
// same or a neighbouring round and tolerate either.
struct VblankGrid {
  int64_t last_vblank = 0;  // 0 until the first vblank was seen
  int64_t period = 0;       // 0 or less: unknown
};

// The two published numbers, shared with whoever keeps a reference (the own swapchain keeps one
// for its present records). The clock thread is their only writer.
struct VblankCells {
  std::atomic<int64_t> last_vblank{0};
  std::atomic<int64_t> period{0};

  VblankGrid Load() const {
    return {last_vblank.load(std::memory_order_acquire), period.load(std::memory_order_acquire)};
  }
};

// The first vblank of the grid (last, period) at or after `t`; period must be > 0.
int64_t FirstVblankAtOrAfter(int64_t last, int64_t period, int64_t t);

// The period as the median of the newest deltas between observed vblanks: a single late wake-up
// (or a delta that spans a failed wait) moves the median by at most one rank.
class VblankPeriodEstimator {
 public:
  static constexpr size_t kDeltas = 16;

  // Takes the stamp of an observed vblank; gives the period to publish, none for the first vblank.
  // For an even count the upper of the two middle deltas is the median.
  std::optional<int64_t> Observe(int64_t vblank);

 private:
  std::optional<int64_t> previous_;
  std::array<int64_t, kDeltas> deltas_{};  // ring, oldest at head_
  size_t head_ = 0;
  size_t count_ = 0;
};

// What the clock thread asks of the window work each round. Empty functions count as false and
// the platform's priority setter is used when none is given.
struct VblankHooks {
  std::function<bool()> window_in_front = nullptr;
  std::function<bool()> prio_enabled = nullptr;
  std::function<void(zplatform::window::ThreadPriority)> set_priority = nullptr;
};

class VblankClock {
 public:
  // Pause after a failed wait, so that a display in a mode change is not polled in a busy loop.
  static constexpr int64_t kRetryPause = zplatform::kClockFrequency / 500;  // 2 ms

  // Starts the "vblank-clock" thread on `display`; none when the thread cannot be started.
  // `clock` stamps the vblanks and times the retry pause; it must outlive the VblankClock.
  static std::optional<VblankClock> Start(std::unique_ptr<zdisplay::DisplayClock> display,
                                          VblankHooks hooks,
                                          zplatform::Clock& clock = zplatform::SystemClock());

  VblankClock(VblankClock&&) = default;
  VblankClock& operator=(VblankClock&&) = default;
  // Stops the thread and joins it: the thread sees the stop before its next wait, so this blocks
  // for at most one refresh or one retry pause.
  ~VblankClock() = default;

  std::shared_ptr<const VblankCells> cells() const { return cells_; }
  VblankGrid Load() const { return cells_->Load(); }

 private:
  VblankClock() = default;

  std::shared_ptr<VblankCells> cells_;
  std::jthread thread_;  // last: joined before the cells reference goes
};

}  // namespace zantrel_host::presentation

/*
 * Publishes the time of the latest vblank and a median refresh period from a thread of its own.
 * Start moves the display and the hooks into that thread and shares the cells with it. Each round
 * applies the wanted priority, waits for a vblank, stamps it, feeds the estimator and stores the
 * results; a failed wait stores nothing and pauses before the next try.
 */
#include "host/src/presentation/vblank_clock.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

#include "host/src/presentation/presentation_messages.h"
#include "host/src/presentation/report_numbers.h"
#include "platform/thread/thread_name.h"

namespace zantrel_host::presentation {

int64_t FirstVblankAtOrAfter(int64_t last, int64_t period, int64_t t) {
  // The quotient is rounded up for a `t` before `last` too, so the grid also runs backwards: with
  // last 1000 and period 100, 1001 gives 1100 and 901 gives 1000.
  return last + CeilDiv(t - last, period) * period;
}

std::optional<int64_t> VblankPeriodEstimator::Observe(int64_t vblank) {
  if (!previous_) {
    previous_ = vblank;
    return std::nullopt;
  }
  const int64_t delta = vblank - *previous_;
  previous_ = vblank;
  if (count_ < kDeltas) {
    deltas_[(head_ + count_) % kDeltas] = delta;
    ++count_;
  } else {
    deltas_[head_] = delta;
    head_ = (head_ + 1) % kDeltas;
  }
  // A copy is sorted because the ring must keep its age order for head_. While it fills, head_
  // stays 0 and the deltas occupy the first count_ slots.
  std::array<int64_t, kDeltas> sorted = deltas_;
  std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(count_));
  return sorted[count_ / 2];
}

namespace {

bool Ask(const std::function<bool()>& hook) { return hook && hook(); }

void VblankClockMain(std::stop_token stop, std::unique_ptr<zdisplay::DisplayClock> display,
                     VblankHooks hooks, zplatform::Clock& clock,
                     std::shared_ptr<VblankCells> cells) {
  zplatform::SetCurrentThreadName(msg::kVblankThreadName);
  VblankPeriodEstimator estimator;
  std::optional<zplatform::window::ThreadPriority> priority_set;
  while (!stop.stop_requested()) {
    // The switch and the flag are read every round: the window may come to the front at any time.
    if (Ask(hooks.prio_enabled)) {
      const auto wanted = Ask(hooks.window_in_front) ? zplatform::window::ThreadPriority::kTimeCritical
                                                     : zplatform::window::ThreadPriority::kNormal;
      // Empty at first, so the first round with the switch on makes a call even for kNormal.
      if (priority_set != wanted) {
        hooks.set_priority(wanted);
        priority_set = wanted;
      }
    }
    if (!display->WaitForVblank().ok()) {
      clock.SleepUntil(clock.Now() + VblankClock::kRetryPause);
      continue;
    }
    const int64_t t = clock.Now();
    // Period first: a reader may pair it with the previous vblank, which lies on the same grid.
    if (const auto period = estimator.Observe(t)) {
      cells->period.store(*period, std::memory_order_release);
    }
    cells->last_vblank.store(t, std::memory_order_release);
  }
}

}  // namespace

std::optional<VblankClock> VblankClock::Start(std::unique_ptr<zdisplay::DisplayClock> display,
                                              VblankHooks hooks, zplatform::Clock& clock) {
  if (!display) return std::nullopt;
  // The hook runs on the clock thread, so the default changes that thread's priority, not the
  // caller's.
  if (!hooks.set_priority) hooks.set_priority = zplatform::window::SetCurrentThreadPriority;
  VblankClock vblank_clock;
  vblank_clock.cells_ = std::make_shared<VblankCells>();
  try {
    vblank_clock.thread_ = std::jthread(VblankClockMain, std::move(display), std::move(hooks),
                                        std::ref(clock), vblank_clock.cells_);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  return vblank_clock;
}

}  // namespace zantrel_host::presentation

/*
 * Puts each wake-up on a fixed grid of ticks and sleeps on the injected clock until then. Misses
 * and failures a test asks for are kept in counters under the mutex. One wait consumes all pending
 * misses but only one pending failure.
 */
#include "platform/display/simulated/simulated_display_clock.h"

#include <string>

#include "platform/display/messages.h"

namespace zdisplay {

SimulatedDisplayClock::SimulatedDisplayClock(zplatform::Clock& clock,
                                             const SimulatedDisplayConfig& config)
    : clock_(clock), config_(config), random_(config.seed) {}

int64_t SimulatedDisplayClock::NextVblankAfter(int64_t now) const {
  const int64_t offset = now - config_.phase;
  int64_t index = offset / config_.period;
  // With period 10 and phase 5, now = -6 gives offset -11, which division truncates to -1; the
  // decrement makes it -2, so the result is -5.
  if (offset % config_.period < 0) --index;  // floor for instants before the phase
  return config_.phase + (index + 1) * config_.period;
}

zb::Status SimulatedDisplayClock::WaitForVblank() {
  int64_t wake = 0;
  bool fail = false;
  {
    std::lock_guard lock(mutex_);
    ++waits_;
    wake = NextVblankAfter(clock_.Now()) + static_cast<int64_t>(pending_misses_) * config_.period;
    pending_misses_ = 0;
    if (config_.jitter > 0) {
      wake += static_cast<int64_t>(random_() % static_cast<uint64_t>(config_.jitter + 1));
    }
    if (pending_failures_ > 0) {
      --pending_failures_;
      fail = true;
    }
  }
  // Slept without the lock, so other threads can still call MissVblanks, FailWaits or waits().
  clock_.SleepUntil(wake);
  if (fail) return zb::MakeError(zb::ErrorKind::kUnavailable, std::string(msg::kSimulatedWaitFailed));
  return zb::Ok();
}

void SimulatedDisplayClock::MissVblanks(int count) {
  std::lock_guard lock(mutex_);
  pending_misses_ += count;
}

void SimulatedDisplayClock::FailWaits(int count) {
  std::lock_guard lock(mutex_);
  pending_failures_ += count;
}

uint64_t SimulatedDisplayClock::waits() const {
  std::lock_guard lock(mutex_);
  return waits_;
}

}  // namespace zdisplay

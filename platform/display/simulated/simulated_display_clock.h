// A display for tests: vblanks on a fixed grid of an injected clock, with wake-ups that come late
// by a pseudo-random amount, vblanks that pass unobserved and waits that fail, each set by the
// test. With a virtual clock every wait is deterministic.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <random>

#include "platform/clock/clock.h"
#include "platform/display/display_clock.h"

namespace zdisplay {

struct SimulatedDisplayConfig {
  int64_t period = 16'666'667;  // ticks between two vblanks; must be > 0
  int64_t phase = 0;            // tick of one vblank of the grid
  int64_t jitter = 0;           // a wake-up comes 0..jitter ticks after its vblank
  uint32_t seed = 1;            // of the jitter's sequence
  std::optional<double> refresh_hz = std::nullopt;  // what RefreshHz() reports
};

class SimulatedDisplayClock final : public DisplayClock {
 public:
  SimulatedDisplayClock(zplatform::Clock& clock, const SimulatedDisplayConfig& config);

  // Sleeps on the injected clock until the first vblank of the grid strictly after now (plus the
  // skipped ones and the jitter) and reports it, or the failure the test asked for.
  zb::Status WaitForVblank() override;
  std::optional<double> RefreshHz() const override { return config_.refresh_hz; }

  // The next wait sleeps through `count` further vblanks before it returns.
  void MissVblanks(int count);
  // The next `count` waits sleep until their vblank and then fail, as a wait interrupted by a
  // mode change does.
  void FailWaits(int count);
  // Waits entered so far.
  uint64_t waits() const;
  // The vblank of the grid that the wait entered at `now` returns on, with no misses or jitter.
  int64_t NextVblankAfter(int64_t now) const;

 private:
  zplatform::Clock& clock_;
  const SimulatedDisplayConfig config_;
  mutable std::mutex mutex_;
  // guarded by mutex_:
  std::minstd_rand random_;
  int pending_misses_ = 0;
  int pending_failures_ = 0;
  uint64_t waits_ = 0;
};

}  // namespace zdisplay

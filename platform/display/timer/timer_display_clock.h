// The display clock used for runs on this platform: a vblank grid at the monitor's refresh rate
// (60 Hz when the rate is unknown), ticking on CLOCK_MONOTONIC. Linux offers no portable wait for
// a monitor's vblank, so the grid's phase is arbitrary; its period is what pacing relies on.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/clock/clock.h"
#include "platform/display/display_clock.h"

namespace zdisplay {

class TimerDisplayClock final : public DisplayClock {
 public:
  static constexpr double kFallbackHz = 60.0;

  // `refresh_hz` is the monitor's rate as the window system reports it; nothing, zero or a value
  // no monitor has means unknown.
  explicit TimerDisplayClock(std::optional<double> refresh_hz);

  zb::Status WaitForVblank() override;
  std::optional<double> RefreshHz() const override { return refresh_hz_; }

  // Nanoseconds between two vblanks of the grid.
  double period_ns() const { return period_ns_; }
  // Tick of vblank `index` of the grid (index 0 is the construction time).
  int64_t VblankAt(int64_t index) const;

 private:
  zplatform::MonotonicClock clock_;
  std::optional<double> refresh_hz_;
  double period_ns_;
  int64_t anchor_;
};

}  // namespace zdisplay

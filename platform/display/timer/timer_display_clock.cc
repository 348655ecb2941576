#include "platform/display/timer/timer_display_clock.h"

#include <cmath>

namespace zdisplay {

namespace {
// Above this a reported rate is a fault of the reporter: no monitor refreshes that fast, and a
// tiny period would make the waiting thread spin.
constexpr double kMaxPlausibleHz = 1000.0;

std::optional<double> PlausibleRate(std::optional<double> hz) {
  if (!hz || !std::isfinite(*hz) || *hz <= 0.0 || *hz > kMaxPlausibleHz) return std::nullopt;
  return hz;
}
}  // namespace

TimerDisplayClock::TimerDisplayClock(std::optional<double> refresh_hz)
    : refresh_hz_(PlausibleRate(refresh_hz)),
      period_ns_(static_cast<double>(zplatform::kClockFrequency) / refresh_hz_.value_or(kFallbackHz)),
      anchor_(clock_.Now()) {}

int64_t TimerDisplayClock::VblankAt(int64_t index) const {
  // Each grid point is computed from the anchor, so a fractional period does not drift.
  return anchor_ + std::llround(static_cast<double>(index) * period_ns_);
}

zb::Status TimerDisplayClock::WaitForVblank() {
  const int64_t now = clock_.Now();
  auto index = static_cast<int64_t>(std::floor(static_cast<double>(now - anchor_) / period_ns_)) + 1;
  // Rounding of the grid point may put it at or before now; the next vblank is strictly later.
  while (VblankAt(index) <= now) ++index;
  clock_.SleepUntil(VblankAt(index));
  return zb::Ok();
}

}  // namespace zdisplay

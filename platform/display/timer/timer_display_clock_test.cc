/*
 * Checks how a reported monitor rate becomes the grid's period, and that a wait lasts past the
 * next grid point. The second test runs in real time on the monotonic clock.
 */
#include "platform/display/timer/timer_display_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace zdisplay {
namespace {

TEST(TimerDisplayClock, UsesTheMonitorRateOrSixtyHertz) {
  struct Case {
    std::optional<double> given;
    std::optional<double> reported;
    double period_ns;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Every rejected rate reports nothing yet still ticks at 60 Hz. 1e6 is finite and positive, so
  // only the upper limit turns it away.
  const std::vector<Case> cases = {
      {144.0, 144.0, 1e9 / 144.0},
      {std::nullopt, std::nullopt, 1e9 / 60.0},
      {0.0, std::nullopt, 1e9 / 60.0},
      {-60.0, std::nullopt, 1e9 / 60.0},
      {nan, std::nullopt, 1e9 / 60.0},
      {inf, std::nullopt, 1e9 / 60.0},
      {1e6, std::nullopt, 1e9 / 60.0},
  };
  for (const Case& c : cases) {
    TimerDisplayClock display(c.given);
    EXPECT_EQ(display.RefreshHz(), c.reported);
    EXPECT_DOUBLE_EQ(display.period_ns(), c.period_ns);
  }
}

TEST(TimerDisplayClock, EachWaitEndsPastTheNextGridPoint) {
  TimerDisplayClock display(500.0);
  zplatform::MonotonicClock clock;
  for (int i = 0; i < 5; ++i) {
    const int64_t before = clock.Now();
    ASSERT_TRUE(display.WaitForVblank().ok());
    const int64_t after = clock.Now();
    // The first grid point after `before`, found independently of the clock's own search.
    int64_t index = 0;
    while (display.VblankAt(index) <= before) ++index;
    // Only a lower bound is checked, because the scheduler may wake the thread any amount later.
    EXPECT_GE(after, display.VblankAt(index));
  }
}

}  // namespace
}  // namespace zdisplay

/*
 * Checks the simulated display against a virtual clock, where a wait moves time to an exact tick.
 * The cases cover the grid arithmetic, then misses and failures in sequence, then jitter. Equal
 * ticks can therefore be expected without tolerances.
 */
#include "platform/display/simulated/simulated_display_clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace zdisplay {
namespace {

TEST(SimulatedDisplayClock, NextVblankIsStrictlyAfterNowOnTheGrid) {
  zplatform::VirtualClock clock(0);
  SimulatedDisplayClock display(clock, {.period = 10, .phase = 5});
  struct Case {
    int64_t now;
    int64_t next;
  };
  // At -5 the offset is -10, an exact multiple that needs no floor correction: the result is 5,
  // since a vblank at now itself does not count.
  for (const Case& c : std::vector<Case>{{0, 5}, {4, 5}, {5, 15}, {14, 15}, {-5, 5}, {-6, -5}, {-16, -15}}) {
    EXPECT_EQ(display.NextVblankAfter(c.now), c.next) << "now " << c.now;
  }
}

TEST(SimulatedDisplayClock, WaitsFollowTheGridWithMissesAndFailures) {
  zplatform::VirtualClock clock(100);
  SimulatedDisplayClock display(clock, {.period = 10, .phase = 5, .refresh_hz = 100.0});
  EXPECT_EQ(display.RefreshHz(), 100.0);

  ASSERT_TRUE(display.WaitForVblank().ok());
  EXPECT_EQ(clock.Now(), 105);
  ASSERT_TRUE(display.WaitForVblank().ok());
  EXPECT_EQ(clock.Now(), 115);

  // From 115 the next vblank is 125; two misses add 20 ticks.
  display.MissVblanks(2);
  ASSERT_TRUE(display.WaitForVblank().ok());
  EXPECT_EQ(clock.Now(), 145);

  // A failed wait still lasts until its vblank, like one cut short by a mode change.
  display.FailWaits(1);
  EXPECT_FALSE(display.WaitForVblank().ok());
  EXPECT_EQ(clock.Now(), 155);
  EXPECT_TRUE(display.WaitForVblank().ok());
  EXPECT_EQ(clock.Now(), 165);
  // The failed wait counts too, as the counter rises on entry.
  EXPECT_EQ(display.waits(), 5u);
}

TEST(SimulatedDisplayClock, JitterMakesWakeUpsLateButKeepsTheGrid) {
  std::vector<int64_t> first_run;
  for (int run = 0; run < 2; ++run) {
    zplatform::VirtualClock clock(0);
    SimulatedDisplayClock display(clock, {.period = 1000, .jitter = 100, .seed = 7});
    std::vector<int64_t> wakes;
    for (int i = 1; i <= 50; ++i) {
      ASSERT_TRUE(display.WaitForVblank().ok());
      wakes.push_back(clock.Now());
      EXPECT_GE(clock.Now(), i * 1000);
      // Each wait starts from a late wake-up, so lateness that added up would soon break this
      // bound.
      EXPECT_LE(clock.Now(), i * 1000 + 100);
    }
    if (run == 0) {
      first_run = wakes;
    } else {
      EXPECT_EQ(wakes, first_run) << "the same seed gives the same wake-ups";
    }
  }
}

}  // namespace
}  // namespace zdisplay

/*
 * Checks firing order, re-arming and cancelling with clock values passed in by hand, so no test
 * waits for real time. DrainTurn stands in for one turn of the event loop, and the tests compare
 * the ids it returns, in order.
 */
#include "runtime/timer_queue.h"

#include <gtest/gtest.h>

#include <vector>

namespace zrt {
namespace {

std::vector<TimerQueue::TimerId> DrainTurn(TimerQueue& queue, int64_t now) {
  std::vector<TimerQueue::TimerId> fired;
  // Read once, before the loop, or a repeating timer with delay 0 would fire forever: each re-arm
  // makes it due again at the same now, but with a sequence that is no longer below this bound.
  uint64_t armed_before = queue.NextSequence();
  while (auto id = queue.TakeNextDue(now, armed_before)) fired.push_back(*id);
  return fired;
}

TEST(TimerQueueTest, OrderIsDeadlineThenArming) {
  TimerQueue queue;
  auto late = queue.Add(0, 30, false);
  auto first_10 = queue.Add(0, 10, false);
  auto second_10 = queue.Add(0, 10, false);
  auto at_5 = queue.Add(5, 5, false);  // also due at 10, armed last
  auto now_0 = queue.Add(0, 0, false);
  EXPECT_EQ(DrainTurn(queue, 9), (std::vector{now_0}));
  EXPECT_EQ(DrainTurn(queue, 10), (std::vector{first_10, second_10, at_5}));
  EXPECT_EQ(queue.NextDeadline(), 30);
  EXPECT_EQ(DrainTurn(queue, 100), (std::vector{late}));
  EXPECT_TRUE(queue.empty());
}

TEST(TimerQueueTest, RepeatingTimerFiresOncePerTurnAndRearmsFromNow) {
  TimerQueue queue;
  auto every_0 = queue.Add(0, 0, true);
  auto every_10 = queue.Add(0, 10, true);
  EXPECT_EQ(DrainTurn(queue, 0), (std::vector{every_0}));
  // A late turn fires the interval once, not once per missed period.
  EXPECT_EQ(DrainTurn(queue, 35), (std::vector{every_0, every_10}));
  // The turn at 35 re-armed every_0 for 35 + 0 and every_10 for 35 + 10, so cancelling the first
  // leaves 45.
  EXPECT_EQ(queue.NextDeadline(), 35);
  EXPECT_TRUE(queue.Cancel(every_0));
  EXPECT_EQ(queue.NextDeadline(), 45);
  EXPECT_TRUE(queue.IsArmed(every_10));
}

TEST(TimerQueueTest, TimersArmedDuringATurnWaitForTheNext) {
  TimerQueue queue;
  auto a = queue.Add(0, 0, false);
  uint64_t armed_before = queue.NextSequence();
  EXPECT_EQ(queue.TakeNextDue(0, armed_before), a);
  auto b = queue.Add(0, 0, false);  // as if armed by a's callback
  EXPECT_EQ(queue.TakeNextDue(0, armed_before), std::nullopt);
  EXPECT_EQ(DrainTurn(queue, 0), (std::vector{b}));
}

TEST(TimerQueueTest, CancelAndEdgeDelays) {
  TimerQueue queue;
  auto negative = queue.Add(100, -50, false);
  // The delay of -50 counts as 0, so the deadline is 100, not 50.
  EXPECT_EQ(queue.NextDeadline(), 100);
  auto huge = queue.Add(100, INT64_MAX, false);
  EXPECT_TRUE(queue.Cancel(negative));
  EXPECT_FALSE(queue.Cancel(negative));
  EXPECT_FALSE(queue.Cancel(999));
  EXPECT_EQ(queue.NextDeadline(), INT64_MAX);
  // The huge deadline is capped at INT64_MAX, so one tick earlier nothing is due.
  EXPECT_TRUE(DrainTurn(queue, INT64_MAX - 1).empty());
  EXPECT_NE(negative, huge);
}

}  // namespace
}  // namespace zrt

/*
 * Checks the exit statistics on hand-built frame times whose results can be worked out on paper.
 * The line tests compare the exact printed text, while the steady tests compare numbers before
 * formatting. No case needs a clock or a running host, and the one shuffle has a fixed seed.
 */
#include "host/src/shell/exit_stats.h"

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

namespace zantrel_host {
namespace {

// n frame times 10 ms apart, starting at 0.
std::vector<double> Even(size_t n) {
  std::vector<double> t(n);
  for (size_t i = 0; i < n; ++i) t[i] = 0.010 * static_cast<double>(i);
  return t;
}

TEST(ExitFrameStatsTest, FramesLine) {
  // 600 / 10.02 is 59.88, printed with one decimal; without frame times no steady line follows.
  EXPECT_EQ(ExitFrameStatsLines(600, 10.02, {}),
            (std::vector<std::string>{"[host] frames 600 in 10.02 s = 59.9 fps"}));
}

TEST(ExitFrameStatsTest, TinyElapsedTimeNeverDividesByLessThanANanosecond) {
  EXPECT_EQ(ExitFrameStatsLines(1, 0.0, {}),
            (std::vector<std::string>{"[host] frames 1 in 0.00 s = 1000000000.0 fps"}));
  EXPECT_EQ(ExitFrameStatsLines(1, 1e-12, {})[0], "[host] frames 1 in 0.00 s = 1000000000.0 fps");
  EXPECT_EQ(ExitFrameStatsLines(0, 0.0, {})[0], "[host] frames 0 in 0.00 s = 0.0 fps");
}

TEST(ExitFrameStatsTest, SteadyLineNeedsMoreThanFiftyFrameTimes) {
  // Fifty is the last count that is refused, fifty-one the first that is accepted.
  EXPECT_EQ(ExitFrameStatsLines(50, 0.5, Even(50)).size(), 1u);
  EXPECT_FALSE(ComputeSteady(Even(50)));
  const auto lines = ExitFrameStatsLines(51, 0.5, Even(51));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1],
            "[host] steady 100.0 fps | frame interval median 10.00 p99 10.00 max 10.00 ms");
}

TEST(ComputeSteadyTest, DropsTheFirstFifth) {
  // With 51 times, k = 10: entries 0..10 are one second apart and must not show; the intervals
  // between entries 10 and 50 are 10 ms.
  std::vector<double> t(51);
  for (size_t i = 0; i <= 10; ++i) t[i] = static_cast<double>(i);
  for (size_t i = 11; i < 51; ++i) t[i] = t[i - 1] + 0.010;
  // Entry 10 is both the end of the last slow interval and the start of the first measured one, so
  // a k smaller by one would raise the maximum to 1000 ms.
  const auto steady = ComputeSteady(t);
  ASSERT_TRUE(steady);
  EXPECT_NEAR(steady->fps, 100.0, 1e-6);
  EXPECT_NEAR(steady->max_ms, 10.0, 1e-6);
}

TEST(ComputeSteadyTest, QuantilesOfTheSortedIntervals) {
  // 51 times, k = 10, m = 40 intervals of 1..40 ms in shuffled order: median index
  // round(19.5) = 20, p99 index round(38.61) = 39.
  std::vector<double> intervals(40);
  for (int i = 0; i < 40; ++i) intervals[i] = i + 1;
  std::shuffle(intervals.begin(), intervals.end(), std::mt19937(7));
  std::vector<double> t(51, 0.0);
  // Entries 0 to 10 stay at 0, so the 40 intervals start exactly at entry k = 10 and end at entry
  // 50.
  for (size_t i = 0; i < 40; ++i) t[11 + i] = t[10 + i] + intervals[i] / 1000.0;
  const auto steady = ComputeSteady(t);
  ASSERT_TRUE(steady);
  // The sorted values start at 1, so index 20 holds 21 ms and index 39 holds 40 ms.
  EXPECT_NEAR(steady->median_ms, 21.0, 1e-9);
  EXPECT_NEAR(steady->p99_ms, 40.0, 1e-9);
  EXPECT_NEAR(steady->max_ms, 40.0, 1e-9);
  EXPECT_NEAR(steady->fps, 40.0 / 0.820, 1e-9);  // 1 + 2 + ... + 40 ms = 820 ms
}

TEST(ComputeSteadyTest, IdenticalTimesDoNotDivideByZero) {
  const std::vector<double> t(60, 1.0);
  const auto steady = ComputeSteady(t);
  ASSERT_TRUE(steady);
  // With 60 times, k = 12 and m = 47; the zero time span is raised to 1e-9 s.
  EXPECT_DOUBLE_EQ(steady->fps, 47.0 / 1e-9);
  EXPECT_EQ(steady->max_ms, 0.0);
}

TEST(SortF64Test, Ascending) {
  std::vector<double> v = {3.5, -1.0, 0.0, 2.25, -0.5};
  SortF64(v);
  EXPECT_EQ(v, (std::vector<double>{-1.0, -0.5, 0.0, 2.25, 3.5}));
}

}  // namespace
}  // namespace zantrel_host

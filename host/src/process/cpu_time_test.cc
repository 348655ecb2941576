/*
 * Checks the parsing of stat text on fixed strings, then the reading of real processes through
 * /proc.
 */
#include "host/src/process/cpu_time.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

namespace zantrel_host {
namespace {

TEST(CpuSecondsFromStat, ReadsUserAndSystemTimeAfterTheCommand) {
  struct Row {
    const char* stat;
    std::optional<double> seconds;
  };
  // At 100 ticks per second, the first row's 250 user and 150 system ticks make 400 / 100 = 4.0
  // seconds. The cut and non-numeric rows must give none rather than a partial sum.
  const Row rows[] = {
      {"42 (zantrel-host) S 1 42 42 0 -1 4194560 100 0 0 0 250 150 0 0 20 0 1 0", 4.0},
      // A command may hold blanks and parentheses: fields count from the last ')'.
      {"7 (a ) b) R 1 7 7 0 -1 0 0 0 0 0 1 2 0 0", 0.03},
      {"7 (cut short) R 1 7", std::nullopt},
      {"7 (bad) R 1 7 7 0 -1 0 0 0 0 0 x 2 0 0", std::nullopt},
      {"no parenthesis", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stat);
    const std::optional<double> seconds = CpuSecondsFromStat(row.stat, 100);
    ASSERT_EQ(seconds.has_value(), row.seconds.has_value());
    if (seconds) EXPECT_DOUBLE_EQ(*seconds, *row.seconds);
  }
}

TEST(ProcessCpuSeconds, ThisProcessIsReadAndAGoneOneIsNot) {
  EXPECT_TRUE(ProcessCpuSeconds(getpid()).has_value());
  // No process has a negative pid, so there is no such stat file to open.
  EXPECT_FALSE(ProcessCpuSeconds(-5).has_value());
}

}  // namespace
}  // namespace zantrel_host

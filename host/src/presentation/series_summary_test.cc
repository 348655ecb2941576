/*
 * Checks the number helpers of the reports and the series summaries against fixed expectations,
 * largely as dumped JSON text. Comparing the text also pins the key order, the difference between
 * null and a number, and the sign of a zero, which a numeric comparison would miss. The cases are
 * small enough to work out by hand, and those for the sorting and the copying summary also check
 * what became of the input.
 */
#include "host/src/presentation/series_summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "host/src/presentation/report_numbers.h"

namespace zantrel_host::presentation {
namespace {

// The halves 0.125 and 2.5 are exact in binary, so they test the rounding rule itself and not a
// representation error. With 0 decimals the result still prints as a float, 3.0.
TEST(ReportNumbers, RoundsHalvesAwayFromZeroAndNullsWhatIsNotFinite) {
  struct Case {
    double x;
    int decimals;
    const char* json;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {0.125, 2, "0.13"},  {-0.125, 2, "-0.13"}, {2.5, 0, "3.0"},   {-2.5, 0, "-3.0"},
      {16.6549, 2, "16.65"}, {1.0005, 3, "1.001"}, {inf, 2, "null"}, {std::nan(""), 1, "null"},
      // Finite before rounding, infinite after: scaling overflows.
      {1.7e308, 2, "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundedJson(c.x, c.decimals).dump(), c.json) << c.x << " to " << c.decimals;
  }
}

TEST(ReportNumbers, ConvertsBetweenTicksAndMilliseconds) {
  EXPECT_DOUBLE_EQ(MsFromTicks(16'650'000), 16.65);
  EXPECT_DOUBLE_EQ(MsFromTicks(-2'000'000), -2.0);
  struct Case {
    double ms;
    int64_t ticks;
  };
  const std::vector<Case> cases = {
      {2.0, 2'000'000},
      {0.0000001, 0},      // a tenth of a tick truncates to 0
      {-0.0000015, -1},    // toward zero
      {1e300, std::numeric_limits<int64_t>::max()},
      {-1e300, std::numeric_limits<int64_t>::min()},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<int64_t>::max()},
      {std::nan(""), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TicksFromMs(c.ms), c.ticks) << c.ms;
}

// Integer division truncates toward zero, which is already the ceiling of a negative quotient:
// -6/5 gives -1, while 6/5 has to be raised from 1 to 2.
TEST(ReportNumbers, CeilDivIsExactOnBothSides) {
  struct Case {
    int64_t a, b, q;
  };
  for (const Case& c : std::vector<Case>{{0, 5, 0}, {1, 5, 1}, {5, 5, 1}, {6, 5, 2}, {-1, 5, 0}, {-5, 5, -1}, {-6, 5, -1}}) {
    EXPECT_EQ(CeilDiv(c.a, c.b), c.q) << c.a << "/" << c.b;
  }
}

TEST(SeriesSummary, GoldenObjects) {
  struct Case {
    std::vector<double> ms;
    const char* json;
  };
  // The numbers 1 to 20 have the population variance (400 - 1) / 12 = 33.25, whose root 5.766 is
  // the expected sd of 5.77; dividing by n - 1 would give 5.92.
  std::vector<double> twenty;
  for (int i = 20; i >= 1; --i) twenty.push_back(i);  // unsorted on purpose
  const std::vector<Case> cases = {
      {{}, R"({"n":0,"p5":null,"median":null,"p95":null,"p99":null,"max":null,"sd":-0.0})"},
      {{3.456}, R"({"n":1,"p5":3.46,"median":3.46,"p95":3.46,"p99":3.46,"max":3.46,"sd":0.0})"},
      {{2.0, 4.0}, R"({"n":2,"p5":2.0,"median":4.0,"p95":4.0,"p99":4.0,"max":4.0,"sd":1.0})"},
      // index round(19 q): p5 -> 1, median -> 10 (9.5 rounds up), p95 -> 18, p99 -> 19
      {twenty, R"({"n":20,"p5":2.0,"median":11.0,"p95":19.0,"p99":20.0,"max":20.0,"sd":5.77})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SeriesSummary(std::span<const double>(c.ms)).dump(), c.json);
  }
}

TEST(SeriesSummary, FloatSeriesAreWidenedBeforeRounding) {
  const std::vector<float> ms = {16.65f, 16.65f};
  EXPECT_EQ(SeriesSummary(std::span<const float>(ms))["median"].dump(), "16.65");
}

TEST(LatencySeriesSummary, SummarisesAndLeavesTheSeriesSorted) {
  std::vector<float> empty;
  EXPECT_EQ(LatencySeriesSummary(empty).dump(), R"({"n":0})");

  std::vector<float> three = {3.0f, 1.0f, 2.0f};
  EXPECT_EQ(LatencySeriesSummary(three).dump(), R"({"n":3,"median":2.0,"p95":3.0,"max":3.0})");
  EXPECT_EQ(three, (std::vector<float>{1.0f, 2.0f, 3.0f}));

  // With two samples the median index is round(0.5) = 1, so the larger one is reported and 0.1234
  // does not show up.
  std::vector<float> fine = {0.1234f, 0.5f};
  EXPECT_EQ(LatencySeriesSummary(fine).dump(), R"({"n":2,"median":0.5,"p95":0.5,"max":0.5})");
  // Rounding sees the widened float, not the decimal it was written as.
  std::vector<float> below_half = {1.0005f};  // 1.00049996...
  EXPECT_EQ(LatencySeriesSummary(below_half)["median"].dump(), "1.0");
  std::vector<float> above_half = {1.2345f};  // 1.23450005...
  EXPECT_EQ(LatencySeriesSummary(above_half)["median"].dump(), "1.235");
}

TEST(PaceSeriesSummary, SummarisesACopy) {
  EXPECT_EQ(PaceSeriesSummary({}).dump(), R"({"median":null,"p95":null})");
  const std::vector<float> ms = {5.0f, 1.0f, 3.0f};
  EXPECT_EQ(PaceSeriesSummary(ms).dump(), R"({"median":3.0,"p95":5.0})");
  EXPECT_EQ(ms, (std::vector<float>{5.0f, 1.0f, 3.0f}));
}

}  // namespace
}  // namespace zantrel_host::presentation

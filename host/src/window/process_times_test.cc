// The CPU figures of a measured run: the use per process kind between two readings.
#include "host/src/window/process_times.h"

#include <gtest/gtest.h>

namespace zantrel_host {
namespace {

TEST(CpuUsageJson, AddsEachKindsProcessesFromTheBaseline) {
  const ProcessTimes baseline = {{"host", 10, 1.0}, {"wv-renderer", 20, 0.5}, {"wv-gpu", 40, 9}};
  const ProcessTimes current = {{"host", 10, 1.5},
                                {"wv-renderer", 20, 1.0},
                                {"wv-gpu", 41, 0.1},       // a new process counts from 0
                                {"wv-renderer", 30, 0.25}};  // one kind adds up
  struct Row {
    double elapsed;
    const char* json;
  };
  const Row rows[] = {
      {1.0, R"({"host":50.0,"wv-renderer":75.0,"wv-gpu":10.0})"},
      {3.0, R"({"host":16.7,"wv-renderer":25.0,"wv-gpu":3.3})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.elapsed);
    EXPECT_EQ(cpu_usage_json(baseline, current, row.elapsed).dump(), row.json);
  }
  // No time passed: the elapsed time counts as a microsecond, not a division by zero.
  EXPECT_EQ(cpu_usage_json({}, {{"host", 1, 0.000001}}, 0).dump(), R"({"host":100.0})");
  EXPECT_EQ(cpu_usage_json({}, {}, 1).dump(), "{}");
}

TEST(WebviewProcessTimes, TheHostAloneWithoutALayer) {
  const ProcessTimes times = webview_process_times(nullptr);
  ASSERT_EQ(times.size(), 1u);
  EXPECT_EQ(times[0].kind, "host");
  EXPECT_GE(times[0].seconds, 0.0);
}

}  // namespace
}  // namespace zantrel_host

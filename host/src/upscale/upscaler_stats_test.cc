// The statistics of one upscaler instance and the bounded histories behind them; no device.
#include "host/src/upscale/upscaler_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "host/src/upscale/upscaler_host.h"

namespace zantrel_host {
namespace {

using Json = nlohmann::ordered_json;

// Checks the upscaler statistics on hand-made histories: the quantile rule, the history that
// halves itself when full, and the JSON built from an instance. A helper fills an instance with
// chosen samples and fixed sizes, and the summaries are compared as JSON values or, where key
// order and number format matter, as text. Expected figures come from dropping the first n / 5
// samples and taking index round(q x (n - 1)) of the sorted rest.
TEST(QuantileF64Test, TakesTheRoundedIndexOfASortedCopy) {
  struct Case {
    std::vector<double> series;
    double q;
    double want;
  };
  std::vector<double> twenty(20);
  std::iota(twenty.rbegin(), twenty.rend(), 1.0);  // 20 .. 1: sorting matters
  const Case cases[] = {
      {{4, 1, 3, 2}, 0.5, 3},   // index round(1.5) = 2: the upper middle value
      {{4, 1, 3, 2}, 0.95, 4},  // round(2.85) = 3
      {{4, 1, 3, 2}, 0.0, 1},
      {{7}, 0.95, 7},
      {twenty, 0.95, 19},  // round(18.05) = 18
      {twenty, 0.5, 11},   // round(9.5) = 10, away from zero
  };
  for (const Case& c : cases) {
    const std::vector<double> before = c.series;
    EXPECT_EQ(QuantileF64(c.series, c.q), c.want) << c.series.size() << " at " << c.q;
    EXPECT_EQ(c.series, before) << "the series itself is left as it was";
  }
  EXPECT_TRUE(std::isnan(QuantileF64({}, 0.5)));
}

TEST(PushSampleTest, AFullHistoryDropsItsOldestHalfBeforeTheAppend) {
  std::vector<double> history;
  // Pushing 0 to 2047 fills the history exactly; nothing has been dropped yet, so 0 is still at
  // the front.
  for (int i = 0; i < 2048; ++i) PushSample(history, i);
  ASSERT_EQ(history.size(), 2048u);
  EXPECT_EQ(history.front(), 0.0);
  // This push finds the history full: samples 0 to 1023 go, 1024 stay, and the new one makes 1025.
  PushSample(history, 5000);
  ASSERT_EQ(history.size(), 1025u);
  EXPECT_EQ(history.front(), 1024.0);
  EXPECT_EQ(history[1023], 2047.0);
  EXPECT_EQ(history.back(), 5000.0);
  // With room again, a push only appends; the next halving waits until the history has refilled.
  PushSample(history, 5001);
  EXPECT_EQ(history.size(), 1026u);
}

// Builds an instance without a device. The two sizes are fixed because the text comparison below
// spells them out.
UpscalerInstance Instance(UpscalerBackend backend, std::vector<double> gpu,
                          std::vector<double> cpu, uint64_t evaluates) {
  UpscalerInstance instance;
  instance.backend = std::move(backend);
  instance.gpu_ms = std::move(gpu);
  instance.cpu_ms = std::move(cpu);
  instance.evaluates = evaluates;
  instance.render_size = {960, 540};
  instance.output_size = {1920, 1080};
  return instance;
}

TEST(InstanceSummaryTest, WindowsLeaveOutTheWarmUpFifth) {
  struct Case {
    const char* name;
    std::vector<double> gpu;
    Json gpu_json;
  };
  // Four samples lose none, as 4 / 5 is 0. Ten lose 1 and 2: of 3 to 10 the median is at index
  // round(3.5) = 4, which is 7, and the average is 52 / 8 = 6.5. "recent" still sees all ten and
  // takes index round(4.5) = 5, which is 6.
  const Case cases[] = {
      {"never evaluated", {},
       Json::parse(R"({"samples":0,"median":null,"p95":null,"recent":null,"avg":0.0})")},
      {"1 2 3 4", {1, 2, 3, 4},
       Json::parse(R"({"samples":4,"median":3.0,"p95":4.0,"recent":3.0,"avg":2.5})")},
      {"1 to 10", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       Json::parse(R"({"samples":8,"median":7.0,"p95":10.0,"recent":6.0,"avg":6.5})")},
  };
  for (const Case& c : cases) {
    const Json summary = InstanceSummary(Instance(UpscalerDlss{}, c.gpu, c.gpu, c.gpu.size()));
    EXPECT_EQ(summary["gpuMs"], c.gpu_json) << c.name;
  }
}

TEST(InstanceSummaryTest, RecentIsTheMedianOfTheLast32SamplesWarmUpIncluded) {
  std::vector<double> gpu(40, 1.0);
  for (size_t i = 8; i < 40; ++i) gpu[i] = 100.0 + static_cast<double>(i);  // last 32
  const Json summary = InstanceSummary(Instance(UpscalerDlss{}, gpu, {}, 40));
  // 40 / 5 = 8 samples are left out, so 32 remain.
  EXPECT_EQ(summary["gpuMs"]["samples"], 32);
  EXPECT_EQ(summary["gpuMs"]["recent"], 124.0);  // 108 .. 139, index round(15.5) = 16
}

TEST(InstanceSummaryTest, KeysKindsAndTheCpuWindowFollowTheInstance) {
  UpscalerFsr fsr;
  fsr.provider_version = "3.1.4";
  const Json summary =
      InstanceSummary(Instance(fsr, {2.0}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 10));
  // Comparing the text pins the key order and the number format as well as the values. The single
  // GPU sample survives the window, so each of its figures is 2.0.
  EXPECT_EQ(summary.dump(),
            R"j({"kind":"fsr (3.1.4)","evaluates":10,"renderSize":[960,540],)j"
            R"("outputSize":[1920,1080],"gpuMs":{"samples":1,"median":2.0,"p95":2.0,)"
            R"("recent":2.0,"avg":2.0},"cpuMs":{"median":7.0,"p95":10.0}})");
  const std::pair<UpscalerBackend, const char*> kinds[] = {
      {UpscalerDlss{}, "dlss"}, {UpscalerDlssRr{}, "dlssrr"}, {UpscalerXess{}, "xess"}};
  for (const auto& [backend, name] : kinds) {
    EXPECT_EQ(InstanceSummary(Instance(backend, {}, {}, 0))["kind"], name);
  }
}

TEST(InstanceSummaryTest, NumbersAreWrittenUnroundedAndNonFiniteOnesAsNull) {
  const Json summary =
      InstanceSummary(Instance(UpscalerDlss{}, {0.1 + 0.2}, {INFINITY}, 1));
  // 0.1 + 0.2 is not the double nearest to 0.3, and the shortest text that reads back to it has
  // all these digits; rounding anywhere would print 0.3.
  EXPECT_NE(summary.dump().find("\"median\":0.30000000000000004"), std::string::npos)
      << summary.dump();
  // The only CPU sample is infinite, so the median is infinite too and has to come out as null.
  EXPECT_TRUE(summary["cpuMs"]["median"].is_null());
}

}  // namespace
}  // namespace zantrel_host

// The Reflex statistics from the latency reports the signed Streamline stand-in is configured
// with ("reflexReports"), read through Streamline on the Null back end: which reports count, each
// stage's value, the quantiles, the markers' sender and the stored mode; and the page wire's
// answer, which must be the same object.
#include "host/src/upscale/reflex_stats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/src/upscale/reflex.h"
#include "host/src/upscale/streamline_test_fixture.h"
#include "host/src/upscale/upscaler_host.h"
#include "host/src/upscale/upscaler_wire.h"

namespace zantrel_host {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kSeriesKeys[] = {
    "simStartToGpuEndMs", "simStartToPresentEndMs", "presentEndToGpuEndMs", "simMs",
    "renderSubmitMs",     "presentMs",              "simEndToSubmitEndMs",  "presentEndToGpuStartMs",
    "osQueueMs",          "gpuFrameMs",             "gpuActiveMs"};

// A report starting at `start` microseconds whose stages take, in milliseconds: simulation
// `sim_us` / 1000, then 1 to the end of the render submit (which takes 0.9), present 0.5, OS queue
// 0.25, 3 from the present's end to the GPU's start, GPU render 4; the GPU reports 3.5 active and
// 4.2 frame time.
Json Report(uint64_t start, uint64_t sim_us = 1000) {
  const uint64_t sim_end = start + sim_us;
  const uint64_t submit_start = sim_end + 100;
  const uint64_t submit_end = sim_end + 1000;
  const uint64_t present_start = submit_end;
  const uint64_t present_end = present_start + 500;
  const uint64_t gpu_start = present_end + 3000;
  return Json{{"simStart", start},
              {"simEnd", sim_end},
              {"renderSubmitStart", submit_start},
              {"renderSubmitEnd", submit_end},
              {"presentStart", present_start},
              {"presentEnd", present_end},
              {"osRenderQueueStart", present_start},
              {"osRenderQueueEnd", present_start + 250},
              {"gpuRenderStart", gpu_start},
              {"gpuRenderEnd", gpu_start + 4000},
              {"gpuActiveRenderUs", 3500},
              {"gpuFrameUs", 4200}};
}

Json Summary(Json median, Json p95) { return Json{{"median", median}, {"p95", p95}}; }
Json Nulls() { return Summary(nullptr, nullptr); }

class ReflexStatsTest : public StreamlineTest {
 protected:
  void TearDown() override {
    ::unsetenv("ZANTREL_REFLEX_JS_MARKERS");
    StreamlineTest::TearDown();
  }
  // The statistics of a Streamline bound over the stand-in giving `reports` (none: the stand-in
  // reports only the markers it received, and none were sent).
  Json StatsOf(const Json& reports) {
    Json behaviour = Json::object();
    if (!reports.is_null()) behaviour["reflexReports"] = reports;
    sl_ = Bound(behaviour.dump());
    return sl_ ? ReflexStats(sl_.get()) : Json();
  }
  SharedStreamline sl_;
};

TEST_F(ReflexStatsTest, EveryMemberInItsOrderFromOneReport) {
  const Json stats = StatsOf(Json::array({Report(10'000)}));
  std::vector<std::string> keys;
  for (const auto& [key, value] : stats.items()) keys.push_back(key);
  std::vector<std::string> want = {"available", "mode", "markers", "lowLatencyAvailable",
                                   "latencyReportAvailable", "frames"};
  want.insert(want.end(), std::begin(kSeriesKeys), std::end(kSeriesKeys));
  EXPECT_EQ(keys, want);
  EXPECT_EQ(stats["available"], true);
  EXPECT_EQ(stats["mode"], 0);
  EXPECT_EQ(stats["markers"], "real submits");
  EXPECT_EQ(stats["lowLatencyAvailable"], true);
  EXPECT_EQ(stats["latencyReportAvailable"], true);
  EXPECT_EQ(stats["frames"], 1);
  const std::pair<const char*, double> values[] = {
      {"simStartToGpuEndMs", 9.5}, {"simStartToPresentEndMs", 2.5}, {"presentEndToGpuEndMs", 7},
      {"simMs", 1},                {"renderSubmitMs", 0.9},         {"presentMs", 0.5},
      {"simEndToSubmitEndMs", 1},  {"presentEndToGpuStartMs", 3},   {"osQueueMs", 0.25},
      {"gpuFrameMs", 4.2},         {"gpuActiveMs", 3.5}};
  for (const auto& [key, ms] : values) EXPECT_EQ(stats[key], Summary(ms, ms)) << key;
}

// Each case: the configured reports, how many count, and the summaries it changes (every other
// series is checked against a report's ordinary values only where named).
TEST_F(ReflexStatsTest, ReportsCountedAndSummarised) {
  struct Case {
    const char* name;
    Json reports;
    int frames;
    std::vector<std::pair<const char*, Json>> series;
  };
  Json present_before_start = Report(50'000);
  present_before_start["presentEnd"] = 40'000;  // before its simulation started
  Json unsorted = Json::array();
  for (uint64_t sim_ms : {3, 1, 4, 2}) unsorted.push_back(Report(100'000 * sim_ms, sim_ms * 1000));
  Json one_to_ten = Json::array();
  for (uint64_t sim_ms = 10; sim_ms >= 1; --sim_ms) {
    one_to_ten.push_back(Report(100'000 * sim_ms, sim_ms * 1000));
  }
  Json not_started = Report(0);
  Json ends_at_start = Report(10'000);
  ends_at_start["gpuRenderEnd"] = 10'000;
  Json a_million_ms = Report(20'000, 1'000'000'000);  // a stage of exactly a million ms
  // Near 2^60 a double's neighbours are 256 apart: only the integer difference keeps 1.5 ms.
  const uint64_t huge = uint64_t{1} << 60;
  Json huge_clock = Json{{"simStart", huge + 1}, {"simEnd", huge + 1501},
                         {"gpuRenderEnd", huge + 3001}};
  const Case cases[] = {
      {"reports 1, 2, 3, 4 (given out of order)", unsorted, 4,
       {{"simMs", Summary(3, 4)}, {"gpuFrameMs", Summary(4.2, 4.2)}}},
      {"reports 1 to 10", one_to_ten, 10, {{"simMs", Summary(6, 10)}}},
      {"a present ending before its simulation starts", Json::array({present_before_start}), 1,
       {{"simStartToPresentEndMs", Nulls()},
        {"presentEndToGpuEndMs", Summary(19.5, 19.5)},  // 40 ms to 59.5 ms
        {"simMs", Summary(1, 1)},
        {"presentMs", Nulls()}}},  // its end is before its start too
      {"no simulation start, or no GPU end after it", Json::array({not_started, ends_at_start}), 0,
       {{"simMs", Nulls()}, {"gpuActiveMs", Nulls()}}},
      {"a stage of a million milliseconds is dropped, its report still counts",
       Json::array({a_million_ms, Report(30'000, 2000)}), 2,
       {{"simMs", Summary(2, 2)}, {"gpuFrameMs", Summary(4.2, 4.2)}}},
      {"timestamps near 2^60", Json::array({huge_clock}), 1,
       {{"simMs", Summary(1.5, 1.5)}, {"simStartToGpuEndMs", Summary(3, 3)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json stats = StatsOf(c.reports);
    EXPECT_EQ(stats["frames"], c.frames);
    for (const auto& [key, want] : c.series) EXPECT_EQ(stats[key], want) << key;
  }
}

TEST_F(ReflexStatsTest, WithoutReportsEverySeriesIsNull) {
  const Json stats = StatsOf(nullptr);
  EXPECT_EQ(stats["available"], true);
  EXPECT_EQ(stats["latencyReportAvailable"], false);
  EXPECT_EQ(stats["frames"], 0);
  for (const char* key : kSeriesKeys) EXPECT_EQ(stats[key], Nulls()) << key;
  EXPECT_EQ(stats.dump().find("NaN"), std::string::npos);
}

// The state is read once per request; without it, or without Reflex's plug-in, nothing is
// available.
TEST_F(ReflexStatsTest, UnavailableWithoutAState) {
  const Json unavailable = Json{{"available", false}};
  EXPECT_EQ(ReflexStats(nullptr), unavailable);
  sl_ = Bound(R"({"results": {"slReflexGetState": 2}})");
  ASSERT_TRUE(sl_);
  EXPECT_EQ(ReflexStats(sl_.get()), unavailable);
  EXPECT_EQ(CallsNamed("slReflexGetState").size(), 1u);
  sl_ = Bound(R"({"features": [0, 4]})");  // DLSS and PCL, no Reflex
  ASSERT_TRUE(sl_);
  EXPECT_EQ(ReflexStats(sl_.get()), unavailable);
}

TEST_F(ReflexStatsTest, MarkersAndModeAsStored) {
  ::setenv("ZANTREL_REFLEX_JS_MARKERS", "1", 1);
  sl_ = Bound(R"({"reflexReports": []})");
  ASSERT_TRUE(sl_);
  ASSERT_TRUE(ReflexSetOptions(*sl_, 2, 0).ok());
  const Json stats = ReflexStats(sl_.get());
  EXPECT_EQ(stats["markers"], "js thread (old)");
  EXPECT_EQ(stats["mode"], 2);
  ::setenv("ZANTREL_REFLEX_JS_MARKERS", "true", 1);  // only exactly "1" counts
  sl_ = Bound(R"({"reflexReports": []})");
  ASSERT_TRUE(sl_);
  EXPECT_EQ(ReflexStats(sl_.get())["markers"], "real submits");
}

// The page's reflexStats call answers from the same Streamline as the scripts' operation.
TEST_F(ReflexStatsTest, ThePageWireAnswersTheSameStatistics) {
  sl_ = Bound(Json{{"reflexReports", Json::array({Report(10'000), Report(90'000, 3000)})}}.dump());
  ASSERT_TRUE(sl_);
  UpscalerWireHost with_sl(std::make_shared<UpscalerHost>(sl_, nullptr, nullptr));
  const Json page = with_sl.ReflexStats();
  EXPECT_EQ(page, ReflexStats(sl_.get()));
  EXPECT_EQ(page["frames"], 2);
  UpscalerWireHost without_sl(std::make_shared<UpscalerHost>(nullptr, nullptr, nullptr));
  EXPECT_EQ(without_sl.ReflexStats(), (Json{{"available", false}}));
}

}  // namespace
}  // namespace zantrel_host

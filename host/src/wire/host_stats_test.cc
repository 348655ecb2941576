// The host statistics without a wire: series summaries, present intervals, the creation
// histogram, the object's key order and the tick profile's clock split.
#include "host/src/wire/host_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>


namespace zantrel_host::wire {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(WireSeriesSummary, SummarisesWithThreeDecimalsAndNaNLast) {
  struct Row {
    const char* name;
    std::vector<float> samples;
    const char* json;
  };
  const Row rows[] = {
      {"empty", {}, "null"},
      {"one sample", {2.0f}, R"({"median":2.0,"p95":2.0,"mean":2.0,"n":1})"},
      // median index round(1.5) = 2, p95 index round(2.85) = 3.
      {"four samples", {4, 1, 3, 2}, R"({"median":3.0,"p95":4.0,"mean":2.5,"n":4})"},
      {"three decimals, halves away from zero", {1.2345f, 1.2345f},
       R"({"median":1.235,"p95":1.235,"mean":1.235,"n":2})"},
      // NaN sorts after every number; what it touches is not finite and becomes null.
      {"NaN samples", {kNaN, 1, 2}, R"({"median":2.0,"p95":null,"mean":null,"n":3})"},
      {"only NaN", {kNaN, kNaN}, R"({"median":null,"p95":null,"mean":null,"n":2})"},
      {"infinity", {1, std::numeric_limits<float>::infinity()},
       R"({"median":null,"p95":null,"mean":null,"n":2})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(WireSeriesSummary(std::span<const float>(row.samples)).dump(), row.json);
  }
  // More samples than a short sort handles, in a mixed order with NaN among them.
  std::vector<float> many;
  for (int i = 0; i < 100; ++i) many.push_back(i % 7 == 0 ? kNaN : static_cast<float>(100 - i));
  const Json summary = WireSeriesSummary(std::span<const float>(many));
  EXPECT_EQ(summary["n"], 100);
  EXPECT_TRUE(summary["p95"].is_null());  // the 15 NaN samples fill the top
  EXPECT_EQ(summary["median"], 60.0);
}

TEST(PresentIntervals, GivesMillisecondsBetweenConsecutivePresents) {
  EXPECT_TRUE(present_intervals(std::vector<double>{}).empty());
  EXPECT_TRUE(present_intervals(std::vector<double>{5.0}).empty());
  const std::vector<float> intervals = present_intervals(std::vector<double>{10.0, 10.016, 10.05});
  ASSERT_EQ(intervals.size(), 2u);
  EXPECT_NEAR(intervals[0], 16.0f, 1e-3);
  EXPECT_NEAR(intervals[1], 34.0f, 1e-3);
}

TEST(HistogramToJson, KeysKindsThatOccurredPerFrame) {
  std::array<uint32_t, 32> counts{};
  counts[1] = 10;  // ten CREATE records of kind 1 over four presents
  counts[3] = 1;
  counts[31] = 2;
  EXPECT_EQ(histogram_to_json(counts, 0, 4).dump(), R"({"1":2.5,"3":0.25,"31":0.5})");
  counts[3] = 1;
  EXPECT_EQ(histogram_to_json(counts, 0, 3).dump(), R"({"1":3.33,"3":0.33,"31":0.67})");
  EXPECT_EQ(histogram_to_json(std::array<uint32_t, 2>{}, 0, 1).dump(), "{}");
}

TEST(HostStatsJson, AnUnmeasuredWireAnswersInKeyOrder) {
  const Json stats = HostStatsJson(HostStatsInputs{});
  std::vector<std::string> keys;
  for (const auto& item : stats.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "prof", "flush", "frame", "presentInterval", "flushes", "records", "frames",
                      "errors", "upscalerEvaluates", "upscalersLive", "framegenPrepares",
                      "framegen", "wordsPerFlush", "perFrameMs", "perFrame", "writeMBPerFrame",
                      "pipes"}));
  // A page-paced run has no tick series.
  EXPECT_TRUE(stats["prof"].is_null());
  EXPECT_TRUE(stats["flush"].is_null());
  EXPECT_TRUE(stats["framegen"].is_null());
  EXPECT_EQ(stats["wordsPerFlush"], 0.0);  // words / max(flushes, 1)
  EXPECT_EQ(stats["perFrame"].dump(),
            R"({"creates":{},"createMs":0.0,"destroys":0.0,"drops":0.0,"dropMs":0.0,)"
            R"("submits":0.0,"texWrites":0.0,"texMB":0.0})");
  EXPECT_EQ(stats["pipes"].dump(),
            R"({"workers":0,"jobs":0,"busyMs":0.0,"errors":0,"decoderWaitMs":0.0,)"
            R"("decoderWaits":0,"snaps":0,"snapMs":0.0,"mapPulls":0,"mapPullMs":0.0,)"
            R"("asBuilds":0,"asBuildMs":0.0})");
}

TEST(HostStatsJson, DividesPerFrameFiguresByThePresents) {
  HostStatsInputs in;
  std::array<uint32_t, 32> creates{};
  creates[1] = 10;
  in.creates_by_kind = creates;
  in.frames_presented = 4;
  in.flushes = 3;
  in.words = 30;
  in.finish_ms = 2;
  in.write_bytes = 8'000'000;
  in.tex_bytes = 4'000'000;
  in.pipe_busy_us = 2500;
  in.framegen = FramegenFlags{true, false, true};
  in.submit_ms = std::numeric_limits<double>::quiet_NaN();
  const Json stats = HostStatsJson(in);
  EXPECT_EQ(stats["perFrame"]["creates"].dump(), R"({"1":2.5})");
  EXPECT_EQ(stats["wordsPerFlush"], 10.0);
  EXPECT_EQ(stats["perFrameMs"]["finish"], 0.5);
  EXPECT_TRUE(stats["perFrameMs"]["submit"].is_null());
  EXPECT_EQ(stats["writeMBPerFrame"], 2.0);
  EXPECT_EQ(stats["perFrame"]["texMB"], 1.0);
  EXPECT_EQ(stats["pipes"]["busyMs"], 2.5);
  EXPECT_EQ(stats["framegen"].dump(), R"({"live":true,"proxy":false,"limit":true})");
}

TEST(HostStatsJson, TheTickProfileSplitsTheClockOffsetBetweenBothWays) {
  const std::vector<float> interval{16, 17};
  // Page clock minus host clock plus the tick's wake-up, and the other way round: the shortest
  // of each (5 and 1) put the clock offset C at 2 and the one-way wake-up at 3.
  const std::vector<double> tick_offset{5, 7};
  const std::vector<double> flush_offset{1, 3};
  HostStatsInputs in;
  in.prof.tick_interval_ms = interval;
  in.prof.fe_tick_offset_ms = tick_offset;
  in.prof.fe_flush_offset_ms = flush_offset;
  in.prof.ticks_by_kind = {4, 5, 6};
  const Json prof = HostStatsJson(in)["prof"];
  std::vector<std::string> keys;
  for (const auto& item : prof.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"interval", "tickWake", "page", "flushWake",
                                            "hostQueue", "decodeLast", "tickWait", "tickPost",
                                            "gpuDone", "pageGap", "ticks", "wakeSplitSlack"}));
  EXPECT_EQ(prof["tickWake"].dump(), R"({"median":5.0,"p95":5.0,"mean":4.0,"n":2})");
  EXPECT_EQ(prof["flushWake"].dump(), R"({"median":5.0,"p95":5.0,"mean":4.0,"n":2})");
  EXPECT_EQ(prof["ticks"].dump(), "[4,5,6]");
  EXPECT_EQ(prof["wakeSplitSlack"], 3.0);
  EXPECT_TRUE(prof["page"].is_null());

  // Without frame ends the split has nothing to stand on.
  HostStatsInputs ticks_only;
  ticks_only.prof.tick_interval_ms = interval;
  EXPECT_TRUE(HostStatsJson(ticks_only)["prof"]["wakeSplitSlack"].is_null());
}

}  // namespace
}  // namespace zantrel_host::wire

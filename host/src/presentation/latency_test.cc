/*
 * Compares the whole JSON text of LatencyReport, key order included, and then inspects the gate to
 * see which samples the call left in it. The gates are filled by hand on one thread, so the
 * locking is not exercised.
 */
#include "host/src/presentation/latency.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace zantrel_host::presentation {
namespace {

TEST(LatencyReport, WithoutASleepThreadYet) {
  ReflexGate gate;
  gate.inline_sleeps_ms = {3.0f, 1.0f, 2.0f};
  gate.grants = 12;
  gate.pings = 3;
  // A series without samples reports only its count, with no median or maximum.
  EXPECT_EQ(LatencyReport(gate, false).dump(),
            R"({"sleepMs":{"n":0},"inlineSleepMs":{"n":3,"median":2.0,"p95":3.0,"max":3.0},)"
            R"("grants":12,"pings":3})");
  EXPECT_EQ(gate.inline_sleeps_ms, (std::vector<float>{1.0f, 2.0f, 3.0f})) << "kept, now sorted";
}

TEST(LatencyReport, ResetEmptiesTheSeriesButNotTheCounts) {
  ReflexGate gate;
  gate.thread_sleeps = std::make_shared<SleepSeries>();
  gate.thread_sleeps->ms = {0.5f, 0.25f, 4.0f, 1.0f};
  gate.inline_sleeps_ms = {2.0f};
  gate.grants = 7;
  gate.pings = 1;

  // With an even count the median is the upper middle sample: 0.25, 0.5, 1, 4 gives 1.0.
  EXPECT_EQ(LatencyReport(gate, false).dump(),
            R"({"sleepMs":{"n":4,"median":1.0,"p95":4.0,"max":4.0},)"
            R"("inlineSleepMs":{"n":1,"median":2.0,"p95":2.0,"max":2.0},"grants":7,"pings":1})");
  EXPECT_EQ(gate.thread_sleeps->ms, (std::vector<float>{0.25f, 0.5f, 1.0f, 4.0f}));

  // The resetting call still reports the four samples that it drops.
  EXPECT_EQ(LatencyReport(gate, true)["sleepMs"]["n"], 4);
  EXPECT_TRUE(gate.thread_sleeps->ms.empty());
  EXPECT_TRUE(gate.inline_sleeps_ms.empty());

  gate.grants = 9;
  gate.thread_sleeps->ms.push_back(1.5f);
  EXPECT_EQ(LatencyReport(gate, false).dump(),
            R"({"sleepMs":{"n":1,"median":1.5,"p95":1.5,"max":1.5},"inlineSleepMs":{"n":0},)"
            R"("grants":9,"pings":1})");
}

}  // namespace
}  // namespace zantrel_host::presentation

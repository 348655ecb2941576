/*
 * Tests the present monitor with a hand-driven clock and a fake swapchain, so that timestamps are
 * exact and the polling thread moves one step at a time. The fixture waits until the thread
 * sleeps, changes what the fake reports, moves the clock and waits for the next sleep. One
 * scripted scenario feeds both the golden JSON and the golden dump files. The last tests exercise
 * the pacing dump without a monitor.
 */
#include "host/src/presentation/present_monitor.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "host/src/presentation/manual_clock.h"
#include "host/src/presentation/pacing_dump.h"
#include "platform/swapchain_stats/fake/fake_swapchain_stats.h"

namespace zantrel_host::presentation {
namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kS = 1'000'000'000;  // the monitor's start in the tests

// The goldens are compared as text, so even the sign of the zero in sd matters.
const char* const kEmptySummary =
    R"({"n":0,"p5":null,"median":null,"p95":null,"p99":null,"max":null,"sd":-0.0})";

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text. The dump test replaces "call,1," with text that
  // ends in "call,1,", which would otherwise be found again without end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A file that cannot be opened yields an empty string, so a missing dump shows up as a failed
// comparison.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the X characters in place, so it needs a writable buffer and not a
    // literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "pacing-dump-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Holds the clock, the fake swapchain and the monitor for a test. monitor_ is declared last so
// that it is destroyed first, and its thread is joined while the clock, swapchain and disabled
// dump it was given still exist.
class PresentMonitorTest : public ::testing::Test {
 protected:
  // The thread may be asleep on this clock, which no test moves any more; it is released before
  // monitor_ goes, as the join would otherwise wait for it.
  ~PresentMonitorTest() override { clock_.Release(); }

  // Returns once the thread has finished its first round and sleeps, so later changes to the fake
  // cannot race with that round. A failed ASSERT leaves only this helper, not the calling test.
  void StartWatching(PacingDump& dump) {
    monitor_.emplace(PresentMonitor::Start(swapchain_, clock_, dump));
    ASSERT_TRUE(monitor_->has_thread());
    ASSERT_TRUE(clock_.AwaitSleepers(1).has_value());
  }
  // Moves time to `t`; the monitor thread polls there if its sleep is over, and sleeps again.
  void AdvanceTo(int64_t t) {
    clock_.Set(t);
    ASSERT_TRUE(clock_.AwaitSleepers(1).has_value()) << "the monitor thread never slept again";
  }
  // Lets the thread poll at `t` with the swapchain reporting `count` and `shown`.
  void PollAt(int64_t t, uint32_t count, std::optional<zswapchain::FrameStatistics> shown = {}) {
    // The sleeper's wake time tells whether moving to `t` really causes a poll; an earlier `t`
    // would leave the new values unseen.
    const auto wake = clock_.AwaitSleepers(1);
    ASSERT_TRUE(wake.has_value());
    ASSERT_GE(t, *wake) << "the thread would not poll at that instant";
    // Both values change while the thread sleeps, so one poll sees them together.
    swapchain_->SetLastPresentCount(count);
    if (shown) swapchain_->SetFrameStatistics(*shown);
    AdvanceTo(t);
  }
  // Reads the names of the process's threads from Linux's /proc. The expected name has 15
  // characters, the most Linux keeps for a thread.
  bool MonitorThreadNamed() {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string line;
      if (std::getline(comm, line) && line == "present-monitor") return true;
    }
    return false;
  }

  ManualClock clock_{kS};
  std::shared_ptr<zswapchain::FakeSwapchainStats> swapchain_ =
      std::make_shared<zswapchain::FakeSwapchainStats>();
  // Without a folder this dump is disabled, so StatsJson writes no file.
  PacingDump no_dump_{std::nullopt, &clock_};
  std::optional<PresentMonitor> monitor_;
};

TEST_F(PresentMonitorTest, PairsPresentsWithLatenciesFromTheRecentCalls) {
  monitor_.emplace(PresentMonitor::Start(nullptr, clock_, no_dump_));
  EXPECT_FALSE(monitor_->has_thread());
  PresentMonitor& m = *monitor_;

  // 40 calls: ids 1..40, each started i ms before the present that follows it.
  for (uint64_t id = 1; id <= 40; ++id) {
    const int64_t now = kS + static_cast<int64_t>(id) * 100 * kMs;
    // Makes the latency of each id equal to the id in milliseconds, so an expected value below
    // names the frame it belongs to. After this loop the ring holds ids 9 to 40.
    m.RecordCall(id, now - static_cast<int64_t>(id) * kMs, now);
  }
  clock_.Set(kS + 4'000 * kMs + 0);
  // Id 5 fell out of the 32 recent calls: no latency, still a present.
  m.RecordPresent(1, 5, false);
  EXPECT_EQ(m.NthNewestLatency(1), std::nullopt);
  for (uint64_t id = 34; id <= 40; ++id) {
    // Goes back to the moment of that call, since RecordPresent takes the present time from the
    // clock.
    clock_.Set(kS + static_cast<int64_t>(id) * 100 * kMs);
    m.RecordPresent(static_cast<uint32_t>(id), id, false);
  }
  EXPECT_EQ(m.NthNewestLatency(8), std::nullopt) << "7 latencies";
  EXPECT_EQ(m.NthNewestLatency(7), 34 * kMs);
  EXPECT_EQ(m.NthNewestLatency(1), 40 * kMs);
  EXPECT_EQ(m.NthNewestLatency(0), std::nullopt);

  // A generated frame has no latency of its own.
  m.RecordPresent(41, 40, true);
  // Still 7 latencies; had the generated present added one, an eighth would exist.
  EXPECT_EQ(m.NthNewestLatency(8), std::nullopt);

  // These 9 join the 7 from before and fill the latency ring to exactly its 16 places.
  for (uint64_t id = 25; id <= 33; ++id) {
    clock_.Set(kS + static_cast<int64_t>(id) * 100 * kMs);
    m.RecordPresent(static_cast<uint32_t>(id), id, false);
  }
  // 16 stored: ids 34..40 then 25..33, newest last. The 8th newest is id 26.
  EXPECT_EQ(m.NthNewestLatency(8), 26 * kMs);
  // 1 present of id 5, 7 of ids 34 to 40, 1 generated and 9 of ids 25 to 33 make 18, whether or
  // not a latency was stored.
  EXPECT_EQ(m.StatsJson()["presentCallbacks"], 18);

  m.Reset();
  EXPECT_EQ(m.NthNewestLatency(1), std::nullopt);
  // The clock has not moved since the reset, so the elapsed time is exactly 0.
  const auto after_reset = m.StatsJson();
  EXPECT_EQ(after_reset["presentCallbacks"], 0);
  EXPECT_EQ(after_reset["seconds"], 0.0) << "a reset restarts the time base";
}

TEST_F(PresentMonitorTest, ThreadRecordsChangedCountsAndNewScanouts) {
  TempDir dir;
  PacingDump dump(dir.path().string(), &clock_);
  StartWatching(dump);
  EXPECT_TRUE(MonitorThreadNamed());

  // A count of 0 is ignored in both places, although the refresh count and the time are filled in.
  PollAt(kS + 1 * kMs, 0, zswapchain::FrameStatistics{0, 5, kS});  // nothing presented or shown yet
  swapchain_->FailLastPresentCount(true);
  PollAt(kS + 2 * kMs, 1);  // the count cannot be read: skipped this round
  swapchain_->FailLastPresentCount(false);
  // Count 1 gets the time of this poll, 3 ms, as the failed read left no trace. The scanout keeps
  // its own time, 2.5 ms.
  PollAt(kS + 3 * kMs, 1, zswapchain::FrameStatistics{1, 6, kS + 2'500'000});
  PollAt(kS + 4 * kMs, 1);  // nothing moved
  swapchain_->FailFrameStatistics(true);
  // The two reads are independent: count 2 is stored in this round, while its scanout has to wait
  // for the next one.
  PollAt(kS + 5 * kMs, 2, zswapchain::FrameStatistics{2, 7, kS + 4 * kMs});
  swapchain_->FailFrameStatistics(false);
  PollAt(kS + 6 * kMs, 2, zswapchain::FrameStatistics{2, 7, kS + 4 * kMs});

  // Called for its side effect, writing the dump file.
  monitor_->StatsJson();
  EXPECT_EQ(ReadFile(dir.path() / "pacing-0.csv"),
            "kind,a,b,ms\n"
            "shown,1,6,2.500\n"
            "shown,2,7,4.000\n"
            "polled,1,,3.000\n"
            "polled,2,,5.000\n");
}

// One scenario for the statistics and the dump: two app frames, a real and a generated present
// of the second, and scanouts of which one cannot be traced to a present.
class PresentMonitorScenario : public PresentMonitorTest {
 protected:
  // Plays a fixed timeline. Present counts 1 and 2 belong to ids 1 and 2, and count 3 is a
  // generated present that carries id 2 again. Each present is recorded just before the poll that
  // sees its count.
  void Run(PacingDump& dump) {
    clock_.Set(kS - 10 * kMs);
    dump.Record(PacingDump::kTick, 1);  // before the monitor's start: never written
    clock_.Set(kS);
    StartWatching(dump);
    PresentMonitor& m = *monitor_;

    m.RecordCall(1, kS + 1 * kMs, kS + 5 * kMs);
    AdvanceTo(kS + 6 * kMs);
    m.RecordPresent(1, 1, false);
    PollAt(kS + 7 * kMs, 1);

    dump.Record(PacingDump::kTick, 7);
    m.RecordCall(2, kS + 18 * kMs, kS + 22 * kMs);
    AdvanceTo(kS + 23 * kMs);
    m.RecordPresent(2, 2, false);
    PollAt(kS + 24 * kMs, 2, zswapchain::FrameStatistics{1, 100, kS + 17 * kMs});

    AdvanceTo(kS + 30 * kMs);
    m.RecordPresent(3, 2, true);
    dump.Record(PacingDump::kFgFrame, 42);
    // The scanout time lies after the poll that delivers it, which does no harm as only
    // differences count: 33 - 18 gives a latency of 15 ms.
    PollAt(kS + 31 * kMs, 3, zswapchain::FrameStatistics{2, 101, kS + 33 * kMs});
    // Count 4 went by unseen; count 5 was never recorded as a present.
    PollAt(kS + 50 * kMs, 5, zswapchain::FrameStatistics{5, 104, kS + 50 * kMs});

    // Rounds the run to 2 seconds for easy rates. The thread polls once more here, but nothing has
    // moved, so no list grows.
    AdvanceTo(kS + 2'000 * kMs);
  }
};

// The figures follow from the timeline. Polled counts 1 to 5 make 4 presents in 2 s, so presentFps
// is 2.0. Scanouts at 17, 33 and 50 ms give intervals of 16 and 17, and counts 3 and 4 were never
// shown. As count 3 was not shown, the generated latency is empty, though its start-to-present
// time is 31 - 18 = 13 ms.
TEST_F(PresentMonitorScenario, StatsJsonGolden) {
  Run(no_dump_);
  const std::string expected = Replace(
      R"({"seconds":2.0,"appFps":1.0,"presentFps":2.0,"presentCallbacks":3,"presentGeneratedFps":0.5,)"
      R"("displayedFps":1.5,"neverShown":2,)"
      R"("displayIntervalMs":{"n":2,"p5":16.0,"median":17.0,"p95":17.0,"p99":17.0,"max":17.0,"sd":0.5},)"
      R"("refreshesPerShown":{"0":0,"1":1,"2":0,"3+":1},)"
      R"("appIntervalMs":{"n":1,"p5":17.0,"median":17.0,"p95":17.0,"p99":17.0,"max":17.0,"sd":0.0},)"
      R"("presentIntervalMs":{"n":3,"p5":7.0,"median":9.5,"p95":17.0,"p99":17.0,"max":17.0,"sd":4.25},)"
      R"("frameStartToPresentMs":{"real":{"n":2,"p5":6.0,"median":6.0,"p95":6.0,"p99":6.0,"max":6.0,"sd":0.0},)"
      R"("generated":{"n":1,"p5":13.0,"median":13.0,"p95":13.0,"p99":13.0,"max":13.0,"sd":0.0}},)"
      R"("latencyMs":{"real":{"n":2,"p5":15.0,"median":16.0,"p95":16.0,"p99":16.0,"max":16.0,"sd":0.5},)"
      R"("generated":EMPTY},)"
      R"("firstShown":{"n":2,"p5":15.0,"median":16.0,"p95":16.0,"p99":16.0,"max":16.0,"sd":0.5}})",
      "EMPTY", kEmptySummary);
  EXPECT_EQ(monitor_->StatsJson().dump(), expected);
}

TEST_F(PresentMonitorScenario, DumpFilesGrowWithEachStatisticsCall) {
  TempDir dir;
  PacingDump dump(dir.path().string(), &clock_);
  Run(dump);
  monitor_->StatsJson();
  const std::string lists =
      "kind,a,b,ms\n"
      "app,1,1.000,5.000\n"
      "app,2,18.000,22.000\n"
      "call,1,1,0,6.000\n"
      "call,2,2,0,23.000\n"
      "call,3,2,1,30.000\n"
      "shown,1,100,17.000\n"
      "shown,2,101,33.000\n"
      "shown,5,104,50.000\n"
      "polled,1,,7.000\n"
      "polled,2,,24.000\n"
      "polled,3,,31.000\n"
      "polled,5,,50.000\n";
  // The markers follow the lists, and the tick recorded 10 ms before the monitor's start is
  // absent.
  EXPECT_EQ(ReadFile(dir.path() / "pacing-0.csv"), lists + "g,7,,7.000\nr,42,,30.000\n");

  // The next file has the lists again but only the markers recorded since.
  monitor_->RecordCall(3, kS + 2'001 * kMs, kS + 2'002 * kMs);
  dump.Record(PacingDump::kTick, 0);
  monitor_->StatsJson();
  // The new app row belongs behind the other app rows, hence in front of the first call row. The
  // clock still stands at 2,000 ms, which is the new marker's time.
  EXPECT_EQ(ReadFile(dir.path() / "pacing-1.csv"),
            Replace(lists, "call,1,", "app,3,2001.000,2002.000\ncall,1,") + "g,0,,2000.000\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "pacing-2.csv"));
}

// With no time passed and nothing recorded, the rates have to come out as 0.0 and the summaries as
// empty, without a division by zero.
TEST_F(PresentMonitorTest, EmptyMonitorGolden) {
  monitor_.emplace(PresentMonitor::Start(nullptr, clock_, no_dump_));
  const std::string expected = Replace(
      R"({"seconds":0.0,"appFps":0.0,"presentFps":0.0,"presentCallbacks":0,"presentGeneratedFps":0.0,)"
      R"("displayedFps":0.0,"neverShown":0,"displayIntervalMs":EMPTY,)"
      R"("refreshesPerShown":{"0":0,"1":0,"2":0,"3+":0},"appIntervalMs":EMPTY,"presentIntervalMs":EMPTY,)"
      R"("frameStartToPresentMs":{"real":EMPTY,"generated":EMPTY},)"
      R"("latencyMs":{"real":EMPTY,"generated":EMPTY},"firstShown":EMPTY})",
      "EMPTY", kEmptySummary);
  EXPECT_EQ(monitor_->StatsJson().dump(), expected);
}

TEST_F(PresentMonitorTest, ScanoutsASecondOrMoreAfterTheFrameStartAreIgnored) {
  StartWatching(no_dump_);
  monitor_->RecordCall(1, kS, kS + kMs);
  monitor_->RecordCall(2, kS + 10 * kMs, kS + 11 * kMs);
  AdvanceTo(kS + 2 * kMs);
  monitor_->RecordPresent(1, 1, false);
  monitor_->RecordPresent(2, 2, false);
  // Frame 1 started at kS, so 1,200 ms is over the limit.
  PollAt(kS + 3 * kMs, 2, zswapchain::FrameStatistics{1, 10, kS + 1'200 * kMs});
  // Frame 2 started at 10 ms, so this scanout is one tick short of a full second and still counts.
  PollAt(kS + 4 * kMs, 2, zswapchain::FrameStatistics{2, 11, kS + 1'000 * kMs + 10 * kMs - 1});
  const auto stats = monitor_->StatsJson();
  EXPECT_EQ(stats["latencyMs"]["real"]["n"], 1);
  EXPECT_EQ(stats["firstShown"]["n"], 1) << "only id 2 was shown within a second";
  // Two scanouts in 4 ms: the limit applies to latencies only, and the late scanout still counts
  // as displayed.
  EXPECT_EQ(stats["displayedFps"], 500.0);
}

TEST(PacingDump, FolderFromTheEnvironment) {
  EXPECT_EQ(PacingDumpDirFromEnv(nullptr), std::nullopt);
  EXPECT_EQ(PacingDumpDirFromEnv(""), std::nullopt);
  // The byte 0xff never occurs in valid UTF-8, so the path is refused; the next one has valid
  // two-byte characters and comes back unchanged.
  EXPECT_EQ(PacingDumpDirFromEnv("/tmp/a\xff"), std::nullopt);
  EXPECT_EQ(PacingDumpDirFromEnv("/tmp/d\xc3\xa9j\xc3\xa0"), "/tmp/d\xc3\xa9j\xc3\xa0");
}

TEST(PacingDump, RecordsNothingWithoutAFolderAndAtMost400000) {
  zplatform::VirtualClock clock(kS);
  TempDir dir;
  PacingDump off(std::nullopt, &clock);
  off.Record(PacingDump::kTick, 1);
  EXPECT_FALSE(off.enabled());

  PacingDump dump(dir.path().string(), &clock);
  // Five more than fit, each carrying its index as the value, so the last row shows which ones
  // were dropped.
  for (size_t i = 0; i < PacingDump::kCapacity + 5; ++i) dump.Record(PacingDump::kTick, i);
  // With no header text, the number of lines equals the number of markers.
  dump.Write("", kS);
  const std::string text = ReadFile(dir.path() / "pacing-0.csv");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(PacingDump::kCapacity));
  // The last index kept is 399,999, so the surplus markers were dropped and not the oldest ones.
  EXPECT_TRUE(text.ends_with("g,399999,,0.000\n"));
}

// StatsJson writes the dump before it computes its figures, so an exception from a failed write
// would cost the caller the statistics as well.
TEST(PacingDump, AnUnwritableFolderLosesTheDumpSilently) {
  zplatform::VirtualClock clock(kS);
  PacingDump dump("/nonexistent/folder", &clock);
  dump.Record(PacingDump::kTick, 1);
  dump.Write("kind,a,b,ms\n", kS);  // no crash, no message
  SUCCEED();
}

}  // namespace
}  // namespace zantrel_host::presentation

// The progress thread's arithmetic on a scripted channel and a virtual clock, measuring real
// files in a temporary packages folder.
#include "host/src/product/update_progress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/src/product/test_files.h"

namespace zantrel_host {
namespace {

using Outcome = ProgressReceiver::Outcome;
constexpr int64_t kMs = zplatform::kClockFrequency / 1000;

// One answer of the scripted channel: `before` runs when the thread asks for it (so it sees the
// state the previous answer left), then the clock moves by `after_ms` and the answer is given.
struct Step {
  int64_t after_ms = 0;
  Outcome outcome = Outcome::kMessage;
  int pct = 0;
  std::function<void()> before;
};

Step Message(int pct, int64_t after_ms = 10) { return {after_ms, Outcome::kMessage, pct, {}}; }
Step Quiet(int64_t after_ms = 250) { return {after_ms, Outcome::kTimeout, 0, {}}; }
Step Then(std::function<void()> before) { return {0, Outcome::kTimeout, 0, std::move(before)}; }

class ScriptedReceiver final : public ProgressReceiver {
 public:
  ScriptedReceiver(zplatform::VirtualClock& clock, std::vector<Step> steps)
      : clock_(clock), steps_(std::move(steps)) {}

  Received Receive(int64_t max_wait) override {
    waits.push_back(max_wait);
    if (next_ == steps_.size()) return {Outcome::kClosed, 0};
    const Step& step = steps_[next_++];
    if (step.before) step.before();
    clock_.Advance(step.after_ms * kMs);
    return {step.outcome, step.pct};
  }

  std::vector<int64_t> waits;

 private:
  zplatform::VirtualClock& clock_;
  std::vector<Step> steps_;
  size_t next_ = 0;
};

void WriteBytes(const std::filesystem::path& path, size_t count) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << std::string(count, 'x');
}

class UpdateProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_files::TempFolder("update_progress",
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void Run(std::vector<Step> steps, std::vector<UpdatePackage> packages,
           std::optional<std::filesystem::path> dir) {
    ScriptedReceiver receiver(clock_, std::move(steps));
    update_progress_main(receiver, std::move(packages), full_, dir, state_, clock_);
    waits_ = receiver.waits;
  }
  UpdateRecord Record() { return *state_.Lock(); }

  std::filesystem::path dir_;
  zplatform::VirtualClock clock_;
  UpdateState state_;
  const UpdatePackage full_{"game-1.1.0.tar.xz", 10'000};
  std::vector<int64_t> waits_;
};

TEST(UpdateProgressExpectedTest, DeltaSequencesEndIn70And100) {
  EXPECT_EQ(ExpectedDeltaProgress(0), (std::vector<int>{}));
  EXPECT_EQ(ExpectedDeltaProgress(1), (std::vector<int>{0, 70, 100}));
  EXPECT_EQ(ExpectedDeltaProgress(2), (std::vector<int>{0, 35, 70, 100}));
  EXPECT_EQ(ExpectedDeltaProgress(3), (std::vector<int>{0, 23, 46, 70, 100}));
}

// The client's sequence for n deltas keeps the deltas; any other value, or one more after the
// last, means the client fell back to the full package: total is its size, got and rate 0.
TEST_F(UpdateProgressTest, ALeavingMessageSwitchesToTheFullPackage) {
  struct Case {
    const char* name;
    size_t deltas;
    std::vector<int> messages;
    bool falls_back;
  };
  const Case cases[] = {
      {"two deltas in order", 2, {0, 35, 70, 100}, false},
      {"three deltas in order", 3, {0, 23, 46, 70, 100}, false},
      {"12 during two deltas", 2, {0, 12}, true},
      {"a value after the last", 2, {0, 35, 70, 100, 100}, true},
      {"a skipped value", 3, {0, 46}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<UpdatePackage> deltas;
    for (size_t i = 0; i < c.deltas; ++i) {
      deltas.push_back({"game-1.1.0-delta" + std::to_string(i) + ".tar.xz", 1'000});
      WriteBytes(dir_ / deltas.back().file, 600);
    }
    // The first message is measured at once; the rest come too soon for another measurement, so
    // what the state holds afterwards is the fall-back's doing alone.
    std::vector<Step> steps;
    for (int pct : c.messages) steps.push_back(Message(pct, 10));
    std::optional<UpdateRecord> after;
    steps.push_back(Then([&] { after = Record(); }));
    {
      UpdateState::Locked record = state_.Lock();
      record->rate = 123;
    }
    Run(steps, deltas, dir_);
    ASSERT_TRUE(after.has_value());
    if (c.falls_back) {
      EXPECT_EQ(after->total, full_.size);
      EXPECT_EQ(after->got, 0u);
      EXPECT_EQ(after->rate, 0);
    } else {
      EXPECT_EQ(after->total, 1'000u * c.deltas);
      EXPECT_EQ(after->got, 600u * c.deltas);
    }
    for (const auto& delta : deltas) std::filesystem::remove(dir_ / delta.file);
  }
}

// After the switch the full package's own files count, the deltas' no longer do.
TEST_F(UpdateProgressTest, AfterTheSwitchTheFullPackageIsMeasured) {
  const std::vector<UpdatePackage> deltas = {{"d0.tar.xz", 4'000}, {"d1.tar.xz", 4'000}};
  WriteBytes(dir_ / "d0.tar.xz", 4'000);
  WriteBytes(dir_ / "game-1.1.0.tar.partial", 2'500);
  std::optional<UpdateRecord> after;
  Run({Message(0), Message(12, 300), Then([&] { after = Record(); })}, deltas, dir_);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->total, 10'000u);
  EXPECT_EQ(after->got, 2'500u);
  EXPECT_EQ(after->pct, 25);
}

TEST_F(UpdateProgressTest, APartialFileCountsUntilThePackageHasItsName) {
  WriteBytes(dir_ / "game-1.1.0.tar.partial", 5'000);
  std::optional<UpdateRecord> partial;
  Run({Message(3),
       Then([&] {
         partial = Record();
         // Larger than the package: capped at its size.
         WriteBytes(dir_ / "game-1.1.0.tar.xz", 12'000);
       }),
       Quiet()},
      {full_}, dir_);
  ASSERT_TRUE(partial.has_value());
  EXPECT_EQ(partial->got, 5'000u);
  EXPECT_EQ(partial->total, 10'000u);
  EXPECT_EQ(partial->pct, 50);
  const UpdateRecord done = Record();
  EXPECT_EQ(done.got, 10'000u);
  EXPECT_EQ(done.pct, 100);
  EXPECT_EQ(done.rate, 0) << "got >= total stops the rate";
}

TEST_F(UpdateProgressTest, WithoutAPackagesFolderNothingIsOnDisk) {
  WriteBytes(dir_ / "game-1.1.0.tar.xz", 5'000);
  Run({Message(50), Quiet()}, {full_}, std::nullopt);
  EXPECT_EQ(Record().got, 0u);
  EXPECT_EQ(Record().total, 10'000u);
  EXPECT_EQ(Record().pct, 0);
}

// The first measurement is at once, the next only 200 ms after it however many messages came;
// messages are awaited 250 ms, and a quiet client still gets its files measured.
TEST_F(UpdateProgressTest, MeasuresAtMostEvery200MsAndWhileTheClientIsQuiet) {
  const auto write = [&](size_t bytes) {
    return Then([&, bytes] { WriteBytes(dir_ / "game-1.1.0.tar.partial", bytes); });
  };
  std::vector<uint64_t> seen;
  const auto look = Then([&] { seen.push_back(Record().got); });
  Run({write(1'000), Message(1, 0), look,
       write(2'000), Message(2, 150), look,  // 150 ms: too soon
       write(3'000), Message(3, 60), look,   // 210 ms: measured
       write(4'000), Quiet(250), look},      // no message, 250 ms: measured
      {full_}, dir_);
  EXPECT_EQ(seen, (std::vector<uint64_t>{1'000, 1'000, 3'000, 4'000}));
  ASSERT_FALSE(waits_.empty());
  for (int64_t wait : waits_) EXPECT_EQ(wait, 250 * kMs);
}

// The rate: the instant rate when none is stored, then an exponential approach with a 1.5 s
// time constant; a drop in bytes counts as 0.
TEST_F(UpdateProgressTest, TheRateIsSmoothedOverOneAndAHalfSeconds) {
  const auto write = [&](size_t bytes) {
    return Then([&, bytes] { WriteBytes(dir_ / "game-1.1.0.tar.partial", bytes); });
  };
  std::vector<double> rates;
  const auto look = Then([&] { rates.push_back(Record().rate); });
  Run({write(0), Message(0, 0), look,
       write(1'000), Message(10, 500), look,   // 2,000 B/s, none stored: taken as it is
       write(3'000), Message(30, 500), look,   // 4,000 B/s
       write(2'000), Message(20, 1'000), look},  // fewer bytes: 0 B/s
      {full_}, dir_);
  ASSERT_EQ(rates.size(), 4u);
  EXPECT_EQ(rates[0], 0);
  EXPECT_DOUBLE_EQ(rates[1], 2'000);
  const double third = 2'000 + (4'000 - 2'000) * (1 - std::exp(-0.5 / 1.5));
  EXPECT_DOUBLE_EQ(rates[2], third);
  EXPECT_DOUBLE_EQ(rates[3], third + (0 - third) * (1 - std::exp(-1.0 / 1.5)));
  EXPECT_EQ(Record().pct, 20);
}

TEST(ProgressChannelTest, HandsOverWhatWasSentThenReportsTheClose) {
  ProgressChannel channel;
  EXPECT_EQ(channel.Receive(kMs).outcome, Outcome::kTimeout);
  channel.Send(5);
  channel.Send(9);
  channel.Close();
  channel.Send(11);  // after the close: dropped
  auto first = channel.Receive(kMs);
  auto second = channel.Receive(kMs);
  EXPECT_EQ(first.outcome, Outcome::kMessage);
  EXPECT_EQ(first.pct, 5);
  EXPECT_EQ(second.pct, 9);
  EXPECT_EQ(channel.Receive(kMs).outcome, Outcome::kClosed);
}

TEST(ProgressChannelTest, ACloseFromAnotherThreadEndsAWait) {
  ProgressChannel channel;
  std::jthread closer([&] { channel.Close(); });
  // The wait is far longer than the test: only the close can end it in time.
  EXPECT_EQ(channel.Receive(600 * zplatform::kClockFrequency).outcome, Outcome::kClosed);
}

}  // namespace
}  // namespace zantrel_host

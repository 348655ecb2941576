#include "host/src/presentation/vblank_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/src/presentation/manual_clock.h"
#include "platform/display/simulated/simulated_display_clock.h"

namespace zantrel_host::presentation {
namespace {

constexpr int64_t kMs = 1'000'000;

TEST(FirstVblankAtOrAfter, FindsTheGridPointOnOrAfterTheInstant) {
  struct Case {
    int64_t t, vblank;
  };
  for (const Case& c : std::vector<Case>{{1000, 1000}, {1001, 1100}, {1100, 1100}, {999, 1000}, {901, 1000}, {900, 900}}) {
    EXPECT_EQ(FirstVblankAtOrAfter(1000, 100, c.t), c.vblank) << c.t;
  }
}

TEST(VblankPeriodEstimator, PublishesTheMedianOfTheNewestDeltas) {
  struct Case {
    const char* name;
    std::vector<int64_t> deltas;  // between consecutive vblanks, after one at 0
    int64_t period;
  };
  std::vector<int64_t> outliers_then_steady(8, 100);
  outliers_then_steady.insert(outliers_then_steady.end(), 8, 10);
  std::vector<int64_t> outlier_dropped = outliers_then_steady;
  outlier_dropped.push_back(10);
  const std::vector<Case> cases = {
      {"one delta", {16'700'000}, 16'700'000},
      {"16.6, 16.7 and 33.3 ms", {16'600'000, 16'700'000, 33'300'000}, 16'700'000},
      {"two deltas give the upper", {10, 20}, 20},
      {"in either order", {20, 10}, 20},
      {"sixteen deltas, half of them large", outliers_then_steady, 100},
      {"the seventeenth drops the oldest", outlier_dropped, 10},
  };
  for (const Case& c : cases) {
    VblankPeriodEstimator estimator;
    EXPECT_EQ(estimator.Observe(0), std::nullopt) << c.name;
    int64_t t = 0;
    std::optional<int64_t> period;
    for (int64_t delta : c.deltas) period = estimator.Observe(t += delta);
    EXPECT_EQ(period, c.period) << c.name;
  }
}

class VblankClockThread : public ::testing::Test {
 protected:
  static constexpr int64_t kPeriod = 16'666'667;
  static constexpr int64_t kStart = 1'000'000'000;

  ~VblankClockThread() override { clock_.Release(); }

  void Start(VblankHooks hooks = {}) {
    if (!hooks.set_priority) {
      hooks.set_priority = [this](zplatform::window::ThreadPriority p) {
        std::lock_guard lock(mutex_);
        priorities_.push_back(p);
      };
    }
    auto display = std::make_unique<zdisplay::SimulatedDisplayClock>(
        clock_, zdisplay::SimulatedDisplayConfig{.period = kPeriod});
    display_ = display.get();
    vblank_ = VblankClock::Start(std::move(display), std::move(hooks), clock_);
    ASSERT_TRUE(vblank_.has_value());
  }

  // The instant the clock thread sleeps to; once it sleeps, the previous round is published.
  int64_t NextWake() {
    const auto wake = clock_.AwaitSleepers(1);
    EXPECT_TRUE(wake.has_value()) << "the clock thread never went back to sleep";
    return wake.value_or(0);
  }
  // Wakes the thread at its deadline and waits until it has published and sleeps again.
  int64_t Step() {
    const int64_t wake = NextWake();
    clock_.Set(wake);
    NextWake();
    return wake;
  }
  std::vector<zplatform::window::ThreadPriority> priorities() {
    std::lock_guard lock(mutex_);
    return priorities_;
  }

  ManualClock clock_{kStart};
  zdisplay::SimulatedDisplayClock* display_ = nullptr;
  std::mutex mutex_;
  std::vector<zplatform::window::ThreadPriority> priorities_;  // guarded by mutex_
  std::optional<VblankClock> vblank_;
};

bool ThreadNamed(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return true;
  }
  return false;
}

TEST_F(VblankClockThread, WarmsUpThenFollowsTheMedianPeriod) {
  Start();
  const int64_t first = NextWake();
  EXPECT_EQ(first, display_->NextVblankAfter(kStart));
  EXPECT_TRUE(ThreadNamed("vblank-clock"));
  EXPECT_EQ(vblank_->Load().last_vblank, 0);
  EXPECT_EQ(vblank_->Load().period, 0);

  EXPECT_EQ(Step(), first);
  EXPECT_EQ(vblank_->Load().last_vblank, first);
  EXPECT_EQ(vblank_->Load().period, 0) << "one vblank gives no period yet";

  const int64_t second = Step();
  EXPECT_EQ(second, first + kPeriod);
  EXPECT_EQ(vblank_->Load().period, kPeriod);

  // A vblank that passes unobserved makes one double delta; the median rejects it.
  Step();
  display_->MissVblanks(1);
  const int64_t before_miss = Step();
  const int64_t after_miss = Step();
  EXPECT_EQ(after_miss - before_miss, 2 * kPeriod);
  EXPECT_EQ(vblank_->Load().last_vblank, after_miss);
  EXPECT_EQ(vblank_->Load().period, kPeriod);

  // The cells handed out are the ones the thread writes.
  EXPECT_EQ(vblank_->cells()->last_vblank.load(), after_miss);
}

TEST_F(VblankClockThread, RetriesTwoMillisecondsAfterAFailedWait) {
  Start();
  const int64_t first = NextWake();
  display_->FailWaits(1);  // the wait after the first one
  clock_.Set(first);
  const int64_t failing = NextWake();
  EXPECT_EQ(failing, first + kPeriod);
  clock_.Set(failing);

  const int64_t retry = NextWake();
  EXPECT_EQ(retry, failing + 2 * kMs);
  EXPECT_EQ(vblank_->Load().last_vblank, first) << "a failed wait publishes nothing";
  EXPECT_EQ(vblank_->Load().period, 0);
  clock_.Set(retry);

  // The delta across the failed wait spans both refresh intervals and enters as one sample.
  const int64_t next = Step();
  EXPECT_EQ(next, first + 2 * kPeriod);
  EXPECT_EQ(vblank_->Load().last_vblank, next);
  EXPECT_EQ(vblank_->Load().period, 2 * kPeriod);
  EXPECT_EQ(display_->waits(), 4u);
}

TEST_F(VblankClockThread, RaisesPriorityOnlyInFrontAndOnlyOnChange) {
  std::atomic<bool> prio{true};
  std::atomic<bool> in_front{false};
  Start({.window_in_front = [&] { return in_front.load(); }, .prio_enabled = [&] { return prio.load(); }});
  using P = zplatform::window::ThreadPriority;

  NextWake();
  EXPECT_EQ(priorities(), (std::vector<P>{P::kNormal}));
  in_front = true;
  Step();
  Step();  // unchanged: no call
  EXPECT_EQ(priorities(), (std::vector<P>{P::kNormal, P::kTimeCritical}));
  in_front = false;
  Step();
  EXPECT_EQ(priorities(), (std::vector<P>{P::kNormal, P::kTimeCritical, P::kNormal}));
  // With the switch off the priority is left alone, whatever the window does.
  prio = false;
  in_front = true;
  Step();
  Step();
  EXPECT_EQ(priorities().size(), 3u);
}

TEST_F(VblankClockThread, NeverTouchesPriorityWithTheSwitchOff) {
  std::atomic<bool> in_front{true};
  Start({.window_in_front = [&] { return in_front.load(); }, .prio_enabled = [] { return false; }});
  for (int i = 0; i < 4; ++i) {
    Step();
    in_front = !in_front;
  }
  EXPECT_TRUE(priorities().empty());
}

TEST_F(VblankClockThread, DropReturnsOnceTheCurrentWaitCompletes) {
  Start();
  const int64_t wake = NextWake();
  std::atomic<bool> dropped{false};
  std::thread dropper([&] {
    vblank_.reset();
    dropped = true;
  });
  // The clock thread sleeps in its wait and nobody moves time: the drop cannot have returned.
  EXPECT_FALSE(dropped.load());
  // The stop lands before or after the thread's next look at it, depending on when the dropper
  // runs, so every wait the thread enters is woken until the drop returns.
  for (int64_t t = wake; !dropped.load(); t += kPeriod) {
    clock_.Set(t);
    std::this_thread::yield();
  }
  dropper.join();
  EXPECT_FALSE(ThreadNamed("vblank-clock"));
}

TEST(VblankClock, NeedsADisplay) {
  EXPECT_FALSE(VblankClock::Start(nullptr, {}).has_value());
}

}  // namespace
}  // namespace zantrel_host::presentation

/*
 * Drives ReflexSleepGate with a fake sleep source, a virtual clock and, where a worker is wanted,
 * a real thread. Each frame follows the gate's own order: SleepAsync until it returns true, then
 * one Sleep that takes the token. FakeReflex can hold a sleep open so that the in-flight state is
 * seen without timing guesses, and Wakes tells the test when the thread has finished a job. The
 * fakes are shared with that thread, so they lock their state and are declared before the gate,
 * whose destructor joins the thread while they still exist.
 */
#include "host/src/presentation/reflex_sleep_gate.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zantrel_host::presentation {
namespace {

using zplatform::window::ThreadPriority;

constexpr int64_t kMs = zplatform::kClockFrequency / 1000;

// Reflex as the gate sees it, with a sleep that moves a virtual clock by 4 ms and can be held
// until the test lets it go, so a job can be caught while it runs.
class FakeReflex final : public ReflexSleepSource {
 public:
  explicit FakeReflex(zplatform::VirtualClock& clock) : clock_(clock) {}

  bool Gating() const override { return gating; }
  ReflexSleepFn SleepFunction() const override {
    // The null becomes an empty std::function, which is how a source says it has no sleep; tokens
    // are still handed out.
    if (!with_sleep) return nullptr;
    // The closure keeps a bare pointer to this fake, so the fake must outlive the thread that runs
    // it.
    return [this](uint64_t token) { SleepFor(token); };
  }
  std::optional<uint64_t> NewFrameToken() override {
    if (refuse_tokens) return std::nullopt;
    // Post-increment: the first token is 100 and next_token then reads 101, so the tests can tell
    // from it how many tokens were taken.
    return next_token++;
  }

  // Has to be called before the SleepAsync whose sleep is to be caught, or that sleep may already
  // be over.
  void Hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void Release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // Waits until a held sleep has begun.
  bool AwaitHeldSleep() {
    std::unique_lock lock(mutex_);
    // The minute is only a bound for a broken gate: the wait then returns false and the test fails
    // instead of hanging.
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return waiting_; });
  }
  std::vector<uint64_t> Tokens() const {
    std::lock_guard lock(mutex_);
    return tokens_;
  }
  std::string LastThread() const {
    std::lock_guard lock(mutex_);
    return thread_;
  }

  bool gating = true;
  bool with_sleep = true;
  bool refuse_tokens = false;
  uint64_t next_token = 100;

 private:
  void SleepFor(uint64_t token) const {
    char name[32] = "";
    // Read on whichever thread runs the sleep, which lets the tests tell the worker from the
    // calling thread.
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::unique_lock lock(mutex_);
    tokens_.push_back(token);
    thread_ = name;
    waiting_ = true;
    // One condition variable serves both directions, sleep begun and sleep released; the
    // predicates on waiting_ and held_ keep them apart.
    changed_.notify_all();
    // Without a hold the predicate is already true, so the mutex is not given up here and no other
    // thread ever sees waiting_ set.
    changed_.wait(lock, [&] { return !held_; });
    waiting_ = false;
    // Moved after the hold ends and before the sleep returns, so the gate measures 4 ms however
    // long the test really held it.
    clock_.Advance(4 * kMs);
  }

  zplatform::VirtualClock& clock_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool held_ = false;             // guarded by mutex_
  mutable bool waiting_ = false;  // guarded by mutex_
  mutable std::vector<uint64_t> tokens_;  // guarded by mutex_
  mutable std::string thread_;            // guarded by mutex_
};

// Counts the thread's wakes of the event loop and lets the test wait for the next one.
class Wakes {
 public:
  std::function<void()> Waker() {
    return [this] {
      std::lock_guard lock(mutex_);
      ++count_;
      changed_.notify_all();
    };
  }
  // The count is cumulative and compared with >=, so a wake that came before this call is not
  // missed. Pass the total expected so far, not the number of new wakes.
  bool AwaitCount(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// Written on the gate's thread and read by the test, hence the mutex around both the list and the
// window state.
struct PriorityLog {
  std::mutex mutex;
  std::vector<ThreadPriority> set;
  bool in_front = true;
};

// Leaves `spawn` empty, so the gate starts a real thread. The hooks refer to `log`, which must
// outlive the gate.
ReflexSleepHooks RecordingHooks(PriorityLog& log) {
  ReflexSleepHooks hooks;
  hooks.prio_enabled = [] { return true; };
  hooks.window_in_front = [&log] {
    std::lock_guard lock(log.mutex);
    return log.in_front;
  };
  hooks.set_priority = [&log](ThreadPriority priority) {
    std::lock_guard lock(log.mutex);
    log.set.push_back(priority);
  };
  return hooks;
}

TEST(ReflexSleepGate, WithoutGatingTheTickGoesAndItsSleepRunsInline) {
  struct Case {
    const char* name;
    bool gating;
    bool with_sleep;
    bool refuse_tokens;
    std::optional<uint64_t> token;  // what the tick gets
    size_t inline_samples;
  };
  const Case cases[] = {
      {"mode off", false, true, false, 100, 1},
      {"no sleep function", true, false, false, 100, 0},
      {"no token", true, true, true, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zplatform::VirtualClock clock;
    FakeReflex reflex(clock);
    reflex.gating = c.gating;
    reflex.with_sleep = c.with_sleep;
    reflex.refuse_tokens = c.refuse_tokens;
    ReflexSleepGate gate(nullptr, {}, clock);
    // Three polls must not use up a token: the tick below still gets 100, the first one.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(gate.SleepAsync(&reflex));
    EXPECT_EQ(gate.Sleep(&reflex), c.token);
    EXPECT_EQ(gate.inline_sleeps_ms.size(), c.inline_samples);
    if (c.inline_samples > 0) EXPECT_FLOAT_EQ(gate.inline_sleeps_ms[0], 4.0f);
    EXPECT_EQ(reflex.Tokens().size(), c.inline_samples) << "the only sleep is the tick's own";
    EXPECT_EQ(gate.thread_sleeps, nullptr) << "no thread was started";
    // Three true answers and one Sleep make one grant, so grants follow Sleep and not the polls; a
    // tick without a token counts too.
    EXPECT_EQ(gate.grants, 1u);
  }
}

TEST(ReflexSleepGate, WithoutStreamlineEveryTickGoesWithoutAToken) {
  ReflexSleepGate gate(nullptr, {});
  EXPECT_TRUE(gate.SleepAsync(nullptr));
  EXPECT_EQ(gate.Sleep(nullptr), std::nullopt);
  EXPECT_EQ(gate.grants, 1u);
}

TEST(ReflexSleepGate, AFinishedJobLetsTheTickGoWithItsTokenAndNoSecondSleep) {
  zplatform::VirtualClock clock;
  FakeReflex reflex(clock);
  Wakes wakes;
  PriorityLog priorities;
  ReflexSleepGate gate(wakes.Waker(), RecordingHooks(priorities), clock);

  reflex.Hold();
  EXPECT_FALSE(gate.SleepAsync(&reflex)) << "the sleep went to the thread";
  // Once the sleep is known to be held, the next poll is certain to meet a job in flight.
  ASSERT_TRUE(reflex.AwaitHeldSleep());
  EXPECT_FALSE(gate.SleepAsync(&reflex)) << "still sleeping";
  EXPECT_EQ(reflex.next_token, 101u) << "no second job while one is in flight";
  reflex.Release();
  ASSERT_TRUE(wakes.AwaitCount(1));

  // Relies on the job being marked done before the waker is called; otherwise this poll could
  // still see it in flight.
  EXPECT_TRUE(gate.SleepAsync(&reflex));
  EXPECT_TRUE(gate.SleepAsync(&reflex)) << "ready until the tick takes the token";
  EXPECT_EQ(gate.Sleep(&reflex), 100u);
  EXPECT_EQ(reflex.Tokens(), (std::vector<uint64_t>{100})) << "the tick did not sleep again";
  EXPECT_EQ(reflex.LastThread(), "reflex-sleep");
  EXPECT_TRUE(gate.inline_sleeps_ms.empty());
  ASSERT_NE(gate.thread_sleeps, nullptr);
  {
    std::lock_guard lock(gate.thread_sleeps->mutex);
    EXPECT_EQ(gate.thread_sleeps->ms, (std::vector<float>{4.0f}));
  }

  // The next frame sleeps again, at normal priority now that the window is behind another.
  {
    // Changed between jobs, while the thread has no sleep to run, so the second job is the first
    // to see the new state.
    std::lock_guard lock(priorities.mutex);
    priorities.in_front = false;
  }
  EXPECT_FALSE(gate.SleepAsync(&reflex));
  ASSERT_TRUE(wakes.AwaitCount(2));
  EXPECT_TRUE(gate.SleepAsync(&reflex));
  EXPECT_EQ(gate.Sleep(&reflex), 101u);
  EXPECT_EQ(gate.grants, 2u);
  std::lock_guard lock(priorities.mutex);
  EXPECT_EQ(priorities.set,
            (std::vector<ThreadPriority>{ThreadPriority::kTimeCritical, ThreadPriority::kNormal}));
}

TEST(ReflexSleepGate, BothSampleListsStopAt65536) {
  zplatform::VirtualClock clock;
  FakeReflex reflex(clock);
  Wakes wakes;
  ReflexSleepGate gate(wakes.Waker(), {}, clock);

  reflex.gating = false;
  // With gating off each Sleep call sleeps inline, so this makes 65,537 sleeps and the last must
  // leave the list unchanged.
  for (size_t i = 0; i < ReflexSleepGate::kSampleCapacity + 1; ++i) (void)gate.Sleep(&reflex);
  EXPECT_EQ(gate.inline_sleeps_ms.size(), 65'536u);

  reflex.gating = true;
  int frames = 0;
  // Runs one whole gated frame. The ASSERT leaves only this lambda, not the test.
  const auto frame = [&] {
    EXPECT_FALSE(gate.SleepAsync(&reflex));
    ASSERT_TRUE(wakes.AwaitCount(++frames));
    EXPECT_TRUE(gate.SleepAsync(&reflex));
    (void)gate.Sleep(&reflex);
  };
  // The first gated frame starts the thread and brings thread_sleeps into being, which the fill
  // below needs.
  frame();
  ASSERT_NE(gate.thread_sleeps, nullptr);
  {
    // Filled to one short of the bound rather than slept 65,535 times.
    std::lock_guard lock(gate.thread_sleeps->mutex);
    // The filler is 1.0f so that a real 4.0f sample at the end can be told from it.
    gate.thread_sleeps->ms.resize(ReflexSleepGate::kSampleCapacity - 1, 1.0f);
  }
  // This frame's sample is number 65,536 and is kept; the next frame's would be 65,537 and is
  // dropped.
  frame();
  frame();
  std::lock_guard lock(gate.thread_sleeps->mutex);
  EXPECT_EQ(gate.thread_sleeps->ms.size(), 65'536u);
  EXPECT_FLOAT_EQ(gate.thread_sleeps->ms.back(), 4.0f) << "the 65,536th was kept";
}

TEST(ReflexSleepGate, AThreadThatCannotStartSleepsInlineAndLetsTheTickGo) {
  zplatform::VirtualClock clock;
  FakeReflex reflex(clock);
  int spawns = 0;
  ReflexSleepHooks hooks;
  // Fails without touching the thread it was given, as when the system is out of threads.
  hooks.spawn = [&spawns](std::jthread&, std::function<void(std::stop_token)>) -> zb::Status {
    ++spawns;
    return zb::MakeError(zb::ErrorKind::kUnavailable, "Resource temporarily unavailable");
  };
  ReflexSleepGate gate(nullptr, hooks, clock);

  // True at once, because the sleep has already run inside this call.
  EXPECT_TRUE(gate.SleepAsync(&reflex));
  EXPECT_EQ(reflex.Tokens(), (std::vector<uint64_t>{100}));
  char here[32] = "";
  pthread_getname_np(pthread_self(), here, sizeof here);
  EXPECT_EQ(reflex.LastThread(), here)
      << "slept on the calling thread";
  EXPECT_EQ(gate.Sleep(&reflex), 100u) << "the tick takes the token slept for";
  EXPECT_EQ(reflex.Tokens().size(), 1u) << "without sleeping again";
  EXPECT_EQ(gate.inline_sleeps_ms, (std::vector<float>{4.0f}));
  EXPECT_EQ(gate.thread_sleeps, nullptr);

  EXPECT_TRUE(gate.SleepAsync(&reflex)) << "the next frame tries the thread again";
  // One attempt for each frame: a failed start is not remembered as final.
  EXPECT_EQ(spawns, 2);
  EXPECT_EQ(gate.Sleep(&reflex), 101u);
}

}  // namespace
}  // namespace zantrel_host::presentation

#include "platform/wait/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/wait/counting_event.h"
#include "platform/window/fake/fake_event_loop.h"

namespace zplatform::wait {
namespace {

using namespace std::chrono_literals;
using window::FakeEventLoop;

constexpr int64_t kMs = 1'000'000;  // clock ticks

// A wait that nothing else ends lasts this long; the cases that expect something else to end it
// would fail by reaching it, never by timing.
constexpr auto kLongBound = 60s;

struct Fixture {
  Fixture(bool with_timer = true)
      : loop(FakeEventLoop::Create().value()),
        latency(CountingEvent::Create().value()),
        waiter(loop.get(), &loop->wake_event(), SystemClock(), with_timer) {}
  std::unique_ptr<FakeEventLoop> loop;
  CountingEvent latency;
  Waiter waiter;
};

// Runs `action` on another thread shortly after the wait has (probably) started. Whether it
// lands before or during the wait, the outcome must be the same.
class Later {
 public:
  explicit Later(std::function<void()> action)
      : thread_([action = std::move(action)] {
          std::this_thread::sleep_for(20ms);
          action();
        }) {}

 private:
  std::jthread thread_;
};

struct WaitCase {
  const char* name;
  std::function<void(Fixture&)> before;  // on this thread, before the wait
  std::function<void(Fixture&)> during;  // on another thread
  bool use_waitable;
  std::optional<int64_t> deadline_in;  // clock ticks from now
  std::chrono::nanoseconds bound;
  WaitEnd expected;
};

const WaitCase kWaitCases[] = {
    {"queued input ends the wait at once",
     [](Fixture& f) {
       f.loop->Inject(window::CursorMoved{1, 5, 5});
     },
     nullptr, false, std::nullopt, kLongBound, WaitEnd::kInput},
    {"input from another thread", nullptr,
     [](Fixture& f) {
       f.loop->Inject(window::MouseInput{1, window::MouseButton::kLeft, true});
     },
     false, std::nullopt, kLongBound, WaitEnd::kInput},
    {"wake from another thread", nullptr, [](Fixture& f) { f.loop->Proxy().Wake(); }, false,
     std::nullopt, kLongBound, WaitEnd::kWake},
    {"waitable signalled from another thread", nullptr, [](Fixture& f) { f.latency.Signal(); },
     true, std::nullopt, kLongBound, WaitEnd::kWaitable},
    {"a signalled waitable wins over queued input",
     [](Fixture& f) {
       f.loop->Inject(window::CursorMoved{1, 5, 5});
       f.latency.Signal();
     },
     nullptr, true, std::nullopt, kLongBound, WaitEnd::kWaitable},
    {"a due deadline wins over queued input",
     [](Fixture& f) {
       f.loop->Inject(window::CursorMoved{1, 5, 5});
     },
     nullptr, false, -1, kLongBound, WaitEnd::kDeadline},
    {"deadline on the frame timer", nullptr, nullptr, false, 20 * kMs, kLongBound,
     WaitEnd::kDeadline},
    {"deadline already passed", nullptr, nullptr, false, -5 * kMs, kLongBound, WaitEnd::kDeadline},
    {"bound with nothing to wait for", nullptr, nullptr, false, std::nullopt, 30ms,
     WaitEnd::kTimeout},
    {"bound before a far deadline", nullptr, nullptr, false, 60'000 * kMs, 30ms, WaitEnd::kTimeout},
    {"unsignalled waitable until the bound", nullptr, nullptr, true, std::nullopt, 30ms,
     WaitEnd::kTimeout},
};

TEST(WaiterTest, EndsOnWhatComesFirst) {
  for (bool with_timer : {true, false}) {
    for (const WaitCase& c : kWaitCases) {
      SCOPED_TRACE(std::string(c.name) + (with_timer ? " (timer)" : " (no timer)"));
      Fixture f(with_timer);
      ASSERT_EQ(f.waiter.has_timer(), with_timer);
      if (c.before) c.before(f);
      std::optional<Later> later;
      if (c.during) later.emplace([&f, &c] { c.during(f); });
      WaitFor what;
      what.waitable = c.use_waitable ? &f.latency : nullptr;
      if (c.deadline_in) what.deadline = QpcNow() + *c.deadline_in;
      what.bound = c.bound;
      const auto start = std::chrono::steady_clock::now();
      const WaitEnd end = f.waiter.Wait(what);
      EXPECT_EQ(WaitEndName(end), WaitEndName(c.expected));
      if (end == WaitEnd::kDeadline) {
        EXPECT_GE(QpcNow(), *what.deadline);
      }
      if (end == WaitEnd::kTimeout) {
        EXPECT_GE(std::chrono::steady_clock::now() - start, c.bound);
      }
    }
  }
}

TEST(WaiterTest, WaitableSignalIsConsumedOncePerWait) {
  Fixture f;
  f.latency.Signal(2);
  WaitFor what{&f.latency, std::nullopt, 30ms};
  EXPECT_EQ(f.waiter.Wait(what), WaitEnd::kWaitable);
  EXPECT_EQ(f.waiter.Wait(what), WaitEnd::kWaitable);
  EXPECT_EQ(f.waiter.Wait(what), WaitEnd::kTimeout);
}

TEST(WaiterTest, InputEndingAWaitStaysQueuedForThePump) {
  Fixture f;
  f.loop->Inject(window::CursorMoved{1, 5, 5});
  EXPECT_EQ(f.waiter.Wait({nullptr, std::nullopt, kLongBound}), WaitEnd::kInput);
  EXPECT_TRUE(f.loop->PollEvent().has_value());
  EXPECT_FALSE(f.loop->PollEvent().has_value());
  // Nothing is left: the next wait runs to its bound.
  EXPECT_EQ(f.waiter.Wait({nullptr, std::nullopt, 20ms}), WaitEnd::kTimeout);
}

TEST(WaiterTest, WakeIsReportedOnceAndDeliversOneUserWake) {
  Fixture f;
  f.loop->Proxy().Wake();
  f.loop->Proxy().Wake();
  EXPECT_EQ(f.waiter.Wait({nullptr, std::nullopt, kLongBound}), WaitEnd::kWake);
  auto event = f.loop->PollEvent();
  ASSERT_TRUE(event.has_value());
  EXPECT_TRUE(std::holds_alternative<window::UserWake>(*event));
  // Two wakes before the delivery fold into one event.
  EXPECT_FALSE(f.loop->PollEvent().has_value());
  EXPECT_EQ(f.waiter.Wait({nullptr, std::nullopt, 20ms}), WaitEnd::kTimeout);
}

// A wake queues its event and only then signals its descriptor. A wait that looks in between
// must see no input; taking the signal back holds the wake in that instant.
TEST(WaiterTest, AWakeBetweenItsEventAndItsSignalIsNotInput) {
  Fixture f;
  f.loop->Proxy().Wake();
  ASSERT_TRUE(f.loop->wake_event().Drain());
  EXPECT_EQ(WaitEndName(f.waiter.Wait({nullptr, std::nullopt, 0ms})), "timeout");
  // Input beside the wake's event still counts.
  f.loop->Inject(window::CursorMoved{1, 5, 5});
  EXPECT_EQ(WaitEndName(f.waiter.Wait({nullptr, std::nullopt, 0ms})), "input");
  f.loop->wake_event().Signal();
  EXPECT_EQ(WaitEndName(f.waiter.Wait({nullptr, std::nullopt, kLongBound})), "wake");
  auto first = f.loop->PollEvent();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(std::holds_alternative<window::UserWake>(*first));
  EXPECT_TRUE(f.loop->PollEvent().has_value());
  EXPECT_FALSE(f.loop->PollEvent().has_value());
}

TEST(CountingEventTest, TryTakeConsumesOneSignal) {
  auto event = CountingEvent::Create(1).value();
  event.Signal(2);
  EXPECT_TRUE(event.TryTake());
  EXPECT_TRUE(event.TryTake());
  EXPECT_TRUE(event.TryTake());
  EXPECT_FALSE(event.TryTake());
  EXPECT_FALSE(event.TryTake());
}

TEST(WaitUntilTest, PassedDeadlineIsReachedAtOnce) {
  Fixture f;
  EXPECT_TRUE(f.waiter.WaitUntil(QpcNow()));
  EXPECT_TRUE(f.waiter.WaitUntil(QpcNow() - 1000 * kMs));
}

TEST(WaitUntilTest, NearDeadlineIsReached) {
  for (bool with_timer : {true, false}) {
    SCOPED_TRACE(with_timer ? "timer" : "no timer");
    Fixture f(with_timer);
    // Sub-millisecond with the timer; the fallback waits at least a whole millisecond.
    const int64_t deadline = QpcNow() + (with_timer ? kMs / 2 : 15 * kMs);
    EXPECT_TRUE(f.waiter.WaitUntil(deadline));
    if (with_timer) {
      EXPECT_GE(QpcNow(), deadline);
    }
  }
}

TEST(WaitUntilTest, FarDeadlineStopsAtTheBound) {
  Fixture f;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(f.waiter.WaitUntil(QpcNow() + 60'000 * kMs));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, Waiter::kDeadlineBound);
  EXPECT_LT(waited, 30s);
}

TEST(WaitUntilTest, InputOrWakeEndsTheWaitEarly) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> during;
  };
  const Case cases[] = {
      {"input",
       [](Fixture& f) {
         f.loop->Inject(window::MouseInput{1, window::MouseButton::kLeft, true});
       }},
      {"wake", [](Fixture& f) { f.loop->Proxy().Wake(); }},
  };
  for (bool with_timer : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (with_timer ? " (timer)" : " (no timer)"));
      Fixture f(with_timer);
      Later later([&] { c.during(f); });
      // Without the timer the wait is not bounded: only the input can end it before the hour.
      EXPECT_FALSE(f.waiter.WaitUntil(QpcNow() + 3'600'000 * kMs));
    }
  }
}

TEST(WaitUntilTest, VirtualClockDeadlineInThePastNeedsNoWait) {
  VirtualClock clock;
  Waiter waiter(nullptr, nullptr, clock);
  const int64_t deadline = clock.Now() + 50 * kMs;
  clock.Advance(50 * kMs);
  EXPECT_TRUE(waiter.WaitUntil(deadline));
}

}  // namespace
}  // namespace zplatform::wait

// The timer functions on a real isolate and event loop with a virtual clock: firing order,
// arguments, clearing, intervals, the nesting clamp, string handlers and errors.
#include <gtest/gtest.h>

#include <ostream>

#include "platform/clock/clock.h"
#include "runtime/ext/ext_test_support.h"
#include "runtime/test_support.h"

namespace zrt::ext {
namespace {

using testing::MakeWebRuntime;
using testing::Show;
using zrt::testing::LogOf;
using zrt::testing::RunMain;
using zrt::testing::TempDir;

// These constants are local to main.js and not globals, which is why the string handler case sees
// `typeof setTimeout` as undefined. Rounding in `now` keeps the logged times to whole
// milliseconds.
constexpr std::string_view kPrelude =
    "const { setTimeout, setInterval, clearTimeout, clearInterval } = ext.timers;\n"
    "const now = () => Math.round(ext.performance.performance.now());\n";

// One program and the traces it must leave. The log is compared whole, the error only by its
// beginning, so a case can stop before the stack frames.
struct TimerCase {
  std::string name;
  std::string body;
  std::string log;
  std::string error;  // prefix of the run's error; empty for none
};

// GoogleTest finds this overload through the argument's namespace and prints the case name when a
// test fails.
void PrintTo(const TimerCase& c, std::ostream* os) { *os << c.name; }

class TimersTest : public ::testing::TestWithParam<TimerCase> {};

TEST_P(TimersTest, Runs) {
  const TimerCase& c = GetParam();
  // Declared before the runtime, which keeps a pointer to it: locals are destroyed in reverse
  // order, so the clock outlives its user.
  zplatform::VirtualClock clock;
  auto runtime = MakeWebRuntime({.clock = &clock});
  ASSERT_NE(runtime, nullptr);
  TempDir dir;
  std::string error = RunMain(*runtime, dir.Write("main.js", std::string(kPrelude) + c.body));
  // Checked for failing runs too, so a case can also state what was logged, or not logged, before
  // the error.
  EXPECT_EQ(LogOf(*runtime), c.log);
  if (c.error.empty()) {
    EXPECT_EQ(error, "");
  } else {
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

// Expected times follow from the virtual clock. In the clamp case the first six runs all see 0;
// the timer armed by the sixth waits 4 ms although it asks for 0, giving 4, 8, 12, 16. Interval
// runs nest in the same way, so eight runs end at 4 and 8. Missing, negative and non-numeric
// delays count as 0, and equal deadlines fire in arming order. Timeouts and intervals share one id
// sequence, so either clear function cancels both kinds. A handler may also cancel a timer that is
// already due in the same turn.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimersTest,
    ::testing::Values(
        TimerCase{"ByDeadlineThenArmingOrder",
                  "setTimeout(() => host.log('a' + now()), 10);\n"
                  "setTimeout(() => host.log('b' + now()), 5);\n"
                  "setTimeout(() => host.log('c' + now()), 5);\n"
                  "setTimeout(() => host.log('d' + now()));\n"
                  "setTimeout(() => host.log('e' + now()), -3);\n",
                  "d0,e0,b5,c5,a10", ""},
        TimerCase{"ArgumentsAndReceiver",
                  "setTimeout(function (x, y) { host.log((x + y) + ' ' + (this === globalThis)); },"
                  " 0, 1, 2);\n",
                  "3 true", ""},
        TimerCase{"TimersArmedInATurnWaitForTheNext",
                  "setTimeout(() => { host.log('outer'); setTimeout(() => host.log('inner')); });\n"
                  "setTimeout(() => host.log('sibling'));\n",
                  "outer,sibling,inner", ""},
        TimerCase{"ClearingBeforeAndDuringATurn",
                  "const a = setTimeout(() => host.log('a'), 5); clearTimeout(a);\n"
                  "let c;\n"
                  "setTimeout(() => { host.log('b'); clearTimeout(c); });\n"
                  "c = setTimeout(() => host.log('c'));\n"
                  "clearTimeout(12345); clearTimeout(); clearTimeout('x');\n",
                  "b", ""},
        TimerCase{"IdsArePositiveAndShared",
                  "const t = setTimeout(() => host.log('timeout'), 1);\n"
                  "const i = setInterval(() => host.log('interval'), 1);\n"
                  "host.log(t + ' ' + i);\n"
                  "clearInterval(t); clearTimeout(i);\n",
                  "1 2", ""},
        TimerCase{"IntervalsRepeatUntilCleared",
                  "let n = 0;\n"
                  "const id = setInterval((tag) => { host.log(tag + now());"
                  " if (++n === 3) clearInterval(id); }, 10, 'i');\n",
                  "i10,i20,i30", ""},
        TimerCase{"NestingBeyondFiveClampsToFourMs",
                  "let depth = 0;\n"
                  "const step = () => { host.log(now()); if (++depth < 10) setTimeout(step, 0); };\n"
                  "setTimeout(step, 0);\n",
                  "0,0,0,0,0,0,4,8,12,16", ""},
        TimerCase{"IntervalRunsCountAsNesting",
                  "let n = 0;\n"
                  "const id = setInterval(() => { host.log(now()); if (++n === 8) clearInterval(id);"
                  " });\n",
                  "0,0,0,0,0,0,4,8", ""},
        TimerCase{"StringHandlersRunAsGlobalCode",
                  "setTimeout(\"host.log('from string ' + typeof setTimeout)\", 0);\n",
                  "from string undefined", ""},
        TimerCase{"DelayConversions",
                  "setTimeout(() => host.log('nan' + now()), 'abc');\n"
                  "setTimeout(() => host.log('str' + now()), '7');\n",
                  "nan0,str7", ""},
        TimerCase{"ErrorEndsTheTurn",
                  "setTimeout(() => { throw new Error('in timer'); });\n"
                  "setTimeout(() => host.log('never'));\n",
                  "", "Uncaught Error: in timer\n    at "},
        TimerCase{"ErrorHandledByAGlobalListener",
                  "const { setEventTargetData, saveGlobalThisReference, EventTarget } = ext.event;\n"
                  "setEventTargetData(globalThis); saveGlobalThisReference(globalThis);\n"
                  "EventTarget.prototype.addEventListener.call(globalThis, 'error', (e) => {"
                  " host.log('caught ' + e.error.message); e.preventDefault(); });\n"
                  "setTimeout(() => { throw new Error('in timer'); });\n"
                  "setTimeout(() => host.log('next'));\n",
                  "caught in timer,next", ""},
        TimerCase{"MissingHandler", "setTimeout();\n", "",
                  "Uncaught TypeError: Failed to execute 'setTimeout' on 'Window': 1 argument "
                  "required, but only 0 present."}),
    [](const ::testing::TestParamInfo<TimerCase>& info) { return info.param.name; });

// An armed interval alone must keep the loop alive, and clearing it must let the loop go idle;
// otherwise a program would end too early or never end.
TEST(TimersLoopTest, PendingTimersKeepTheLoopBusyUntilCleared) {
  zplatform::VirtualClock clock;
  auto runtime = MakeWebRuntime({.clock = &clock});
  ASSERT_NE(runtime, nullptr);
  // The id is stored on globalThis because the clearing script is evaluated separately and reads
  // it back as the bare name `id`.
  Show(*runtime, "globalThis.id = ext.timers.setInterval(() => {}, 1000)");
  auto state = runtime->PollOnce();
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state.value(), LoopState::kPending);
  Show(*runtime, "ext.timers.clearInterval(id)");
  // No timer is left now, so the same poll that reported pending work has to report idle.
  state = runtime->PollOnce();
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state.value(), LoopState::kIdle);
}

}  // namespace
}  // namespace zrt::ext

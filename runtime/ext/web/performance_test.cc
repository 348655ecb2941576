// Performance on a real isolate with a virtual clock: now() and the time origin, marks and
// measures with their argument rules, entry queries, clearing, and the timers permission.
#include <gtest/gtest.h>

#include "platform/clock/clock.h"
#include "runtime/ext/ext_test_support.h"

namespace zrt::ext {
namespace {

using testing::ExpectShows;
using testing::MakeWebRuntime;
using testing::Show;

// Runs the performance API against a clock that moves only when a test advances it, so times and
// durations are compared as exact text. The fixture passes its clock to the runtime and makes the
// exports of ext.performance global. Tests alternate between advancing the clock and running
// scripts, and entries made by one script stay on the timeline for the next.
class PerformanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The runtime is given a pointer to the fixture's clock, so the clock must outlive it.
    runtime_ = MakeWebRuntime({.clock = &clock_});
    ASSERT_NE(runtime_, nullptr);
    Show(*runtime_, "Object.assign(globalThis, ext.performance)");
  }
  // The clock counts nanoseconds, so 1.5 ms becomes 1500000. The cast drops any fraction of a
  // nanosecond.
  void AdvanceMs(double ms) { clock_.Advance(static_cast<int64_t>(ms * 1e6)); }

  // Declared before runtime_ because members are destroyed in reverse order, so the runtime goes
  // first.
  zplatform::VirtualClock clock_;
  std::unique_ptr<Runtime> runtime_;
};

TEST_F(PerformanceTest, NowCountsFromTheTimeOrigin) {
  EXPECT_EQ(Show(*runtime_, "performance.now()"), "0");
  AdvanceMs(1.5);
  EXPECT_EQ(Show(*runtime_, "performance.now()"), "1.5");
  AdvanceMs(0.000001);  // one nanosecond stays visible
  EXPECT_EQ(Show(*runtime_, "performance.now()"), "1.500001");
  // Events are stamped on the same clock.
  EXPECT_EQ(Show(*runtime_, "new ext.event.Event('x').timeStamp"), "1.500001");
  // Moves the origin without moving the clock: now() starts again from 0, although 1.500001 ms
  // have passed.
  Show(*runtime_, "setTimeOrigin(1700000000000)");
  ExpectShows(*runtime_, {
      {"performance.now()", "0"},
      {"performance.timeOrigin", "1700000000000"},
      {"JSON.stringify(performance)", "{\"timeOrigin\":1700000000000}"},
      {"(performance instanceof ext.event.EventTarget) + ' ' +"
       " Object.prototype.toString.call(performance)",
       "true [object Performance]"},
      {"ext.console.inspect(performance)", "Performance { timeOrigin: 1700000000000 }"},
      {"new Performance()", "TypeError: Illegal constructor"},
      {"new PerformanceEntry()", "TypeError: Illegal constructor"},
      {"new PerformanceMeasure()", "TypeError: Illegal constructor"},
  });
}

// Marks a at 0 and b at 10 and then leaves the clock at 15; the expected numbers below all rest on
// these three times.
TEST_F(PerformanceTest, MarksAndMeasures) {
  Show(*runtime_, "performance.mark('a')");
  AdvanceMs(10);
  // The detail object is kept as a global so that a case can check that the mark holds a copy of
  // it.
  Show(*runtime_, "globalThis.detail = { x: [1] }, performance.mark('b', { detail })");
  AdvanceMs(5);
  // The cases run in order on one timeline, and c, added with start time 3, is used by a later
  // measure. With b at 10 and the clock at 15, to-now lasts 5 and all lasts 15; o2 has only an end
  // and a duration, so it starts at 10 - 4 = 6. The final list is ordered by the starts 0, 0, 1,
  // 3, 6 and 10, and has no x, so the refused measures left no entry.
  ExpectShows(*runtime_, {
      {"(() => { const m = performance.getEntriesByName('b')[0];"
       " return [m.name, m.entryType, m.startTime, m.duration, m.detail.x[0],"
       " m.detail !== detail, m instanceof PerformanceEntry].join(); })()",
       "b,mark,10,0,1,true,true"},
      {"JSON.stringify(performance.mark('c', { startTime: 3, detail: 'd' }))",
       "{\"name\":\"c\",\"entryType\":\"mark\",\"startTime\":3,\"duration\":0,\"detail\":\"d\"}"},
      {"performance.getEntries().map((e) => e.name + '@' + e.startTime).join()", "a@0,c@3,b@10"},
      {"(() => { const m = performance.measure('ab', 'a', 'b');"
       " return [m.entryType, m.startTime, m.duration, m.detail].join(); })()",
       "measure,0,10,"},
      {"performance.measure('to-now', 'b').duration", "5"},
      {"performance.measure('all').duration", "15"},
      {"(() => { const m = performance.measure('o', { start: 'c', duration: 4, detail: [2] });"
       " return m.startTime + ' ' + m.duration + ' ' + m.detail[0]; })()",
       "3 4 2"},
      {"(() => { const m = performance.measure('o2', { end: 'b', duration: 4 });"
       " return m.startTime + ' ' + m.duration; })()",
       "6 4"},
      {"performance.measure('o3', { start: 1, end: 12 }).duration", "11"},
      {"performance.measure('x', 'zz')",
       "SyntaxError: The mark 'zz' does not exist."},
      {"performance.measure('x', { start: 1 }, 'a')",
       "TypeError: Options cannot be passed together with an end mark."},
      {"performance.measure('x', { detail: 1 })",
       "TypeError: Options must contain a start or an end."},
      {"performance.measure('x', { start: 1, duration: 1, end: 3 })",
       "TypeError: Options cannot contain start, duration and end all together."},
      {"performance.measure('x', { start: -1 })", "TypeError: The timestamp must not be negative."},
      {"new PerformanceMark('m', { startTime: -1 })",
       "TypeError: The timestamp must not be negative."},
      {"new PerformanceMark()",
       "TypeError: Failed to construct 'PerformanceMark': 1 argument required, but only 0 "
       "present."},
      {"performance.mark('f', { detail: () => 1 }).name",
       "DataCloneError: () => 1 could not be cloned."},
      // Sorted by start time; measures that start together keep the order they were made in.
      {"performance.getEntriesByType('measure').map((e) => e.name).join()",
       "ab,all,o3,o,o2,to-now"},
  });
}

TEST_F(PerformanceTest, QueriesAndClearing) {
  // The clock is not advanced, so these entries start together and are listed in the order they
  // were made.
  Show(*runtime_, "performance.mark('a'), performance.mark('b'), performance.mark('a'),"
                  " performance.measure('m'), performance.measure('n')");
  // Clearing by name removes both marks called a, and clearing a measure leaves mark b alone. Each
  // case continues from what the one before it left, so their order matters.
  ExpectShows(*runtime_, {
      {"performance.getEntriesByName('a').length + ' ' +"
       " performance.getEntriesByName('a', 'measure').length + ' ' +"
       " performance.getEntriesByType('mark').length",
       "2 0 3"},
      {"(performance.clearMarks('a'), performance.getEntries().map((e) => e.name).join())",
       "b,m,n"},
      {"(performance.clearMeasures('m'), performance.getEntries().map((e) => e.name).join())",
       "b,n"},
      {"(performance.clearMarks(), performance.clearMeasures(), performance.getEntries().length)",
       "0"},
      {"performance.getEntriesByName()",
       "TypeError: Failed to execute 'getEntriesByName' on 'Performance': 1 argument required, "
       "but only 0 present."},
  });
}

// Without the permission the runtime is still created and the module can be reached; the error
// comes only when now() is called.
TEST(PerformancePermissionTest, NowNeedsTheTimersPermission) {
  auto runtime = MakeWebRuntime({.timers_permission = false});
  ASSERT_NE(runtime, nullptr);
  EXPECT_EQ(Show(*runtime, "ext.performance.performance.now()"),
            "Error: performance.now() is not permitted: the runtime was created without the "
            "timers permission");
}

}  // namespace
}  // namespace zrt::ext

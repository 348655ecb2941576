// The start-up marks: the order they were made in, from any thread, and the one line the debug
// log carries (the start-up bench reads it back).
#include "host/src/process/startup_marks.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace zantrel_host {
namespace {

TEST(StartupMarksTest, TheLineListsEachMarkWithItsClockInMilliseconds) {
  const StartupMark marks[] = {{"loaded", 1'000'000}, {"main", 2'500'000}, {"v8 started", 3}};
  EXPECT_EQ(StartupMarksLine(marks),
            "start-up marks (ms, monotonic clock): loaded 1.000, main 2.500, v8 started 0.000");
  EXPECT_EQ(StartupMarksLine({}), "start-up marks (ms, monotonic clock):");
}

// One process-wide record: marks from several threads all arrive, each thread's in its order,
// and what passes the capacity is dropped rather than written past it.
TEST(StartupMarksTest, MarksFromThreadsKeepTheirOrderAndStopAtTheCapacity) {
  static const char* const kNames[] = {"a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7"};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 4; ++i) MarkStartup(kNames[t * 4 + i]);
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<StartupMark> marks = StartupMarks();
  ASSERT_EQ(marks.size(), 8u);
  for (int t = 0; t < 2; ++t) {
    int next = 0;
    for (const StartupMark& mark : marks) {
      if (next < 4 && mark.what == kNames[t * 4 + next]) ++next;
    }
    EXPECT_EQ(next, 4) << "thread " << t;
  }
  for (int i = 0; i < 40; ++i) MarkStartup("more");
  EXPECT_EQ(StartupMarks().size(), 32u);
}

}  // namespace
}  // namespace zantrel_host

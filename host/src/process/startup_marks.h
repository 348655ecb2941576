// Moments of the process's start-up on the monotonic clock. They are kept until start-up is over
// and then written to the debug log as one line, so where a run's start-up time went can be read
// from the run itself (the start-up bench reads it) without a profiler in the way.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zantrel_host {

struct StartupMark {
  const char* what;  // static text
  int64_t ns;        // CLOCK_MONOTONIC
};

// Records `what` (a text with static storage) now. Safe from any thread; one clock read. Marks
// beyond the first 32 are dropped.
void MarkStartup(const char* what);

// The marks so far, in the order they were made.
std::vector<StartupMark> StartupMarks();

// "start-up marks (ms, monotonic clock): <what> <ms>, <what> <ms>, ..." with three decimals.
std::string StartupMarksLine(std::span<const StartupMark> marks);

}  // namespace zantrel_host

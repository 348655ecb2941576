/*
 * Reads and sleeps on CLOCK_MONOTONIC in nanosecond ticks, moves the virtual clock, and keeps the
 * process-wide clock in an atomic pointer that tests can swap.
 */
#include "platform/clock/clock.h"

#include <time.h>

#include <cerrno>

namespace zplatform {

int64_t MonotonicClock::Now() const {
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  return static_cast<int64_t>(ts.tv_sec) * kClockFrequency + ts.tv_nsec;
}

void MonotonicClock::SleepUntil(int64_t deadline) {
  timespec ts{};
  ts.tv_sec = deadline / kClockFrequency;
  ts.tv_nsec = deadline % kClockFrequency;
  // The deadline is absolute, so a sleep cut short by a signal resumes with the same timespec and
  // adds no drift.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

void VirtualClock::SleepUntil(int64_t deadline) {
  int64_t now = Now();
  // Time only moves forward here: a failed exchange reloads `now`, and the loop ends once another
  // thread has reached the deadline.
  while (now < deadline && !now_.compare_exchange_weak(now, deadline, std::memory_order_acq_rel)) {
  }
}

namespace {
MonotonicClock g_monotonic;
std::atomic<Clock*> g_clock{&g_monotonic};
}  // namespace

Clock& SystemClock() { return *g_clock.load(std::memory_order_acquire); }

void SetSystemClockForTesting(Clock* clock) {
  g_clock.store(clock ? clock : &g_monotonic, std::memory_order_release);
}

}  // namespace zplatform

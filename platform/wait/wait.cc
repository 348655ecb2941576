#include "platform/wait/wait.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zplatform::wait {

namespace {

static_assert(kClockFrequency == 1'000'000'000, "clock ticks are taken as nanoseconds");

// The bound of a wait is real time even under a virtual clock: poll() sleeps in real time.
int64_t MonotonicNs() { return MonotonicClock().Now(); }

timespec ToTimespec(int64_t ns) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  return ts;
}

// A readable timerfd holds its expiration count; reading it both tests and consumes it.
bool TakeTimerExpiry(int fd) {
  uint64_t expirations = 0;
  ssize_t n;
  do {
    n = ::read(fd, &expirations, sizeof expirations);
  } while (n < 0 && errno == EINTR);
  return n == sizeof expirations && expirations > 0;
}

}  // namespace

std::string_view WaitEndName(WaitEnd end) {
  switch (end) {
    case WaitEnd::kWaitable:
      return "waitable";
    case WaitEnd::kDeadline:
      return "deadline";
    case WaitEnd::kWake:
      return "wake";
    case WaitEnd::kInput:
      return "input";
    case WaitEnd::kTimeout:
      return "timeout";
  }
  return "unknown";
}

Waiter::Waiter(InputSource* input, const WakeEvent* wake, Clock& clock, bool with_timer)
    : input_(input), wake_(wake), clock_(clock) {
  if (with_timer) timer_.reset(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
}

bool Waiter::ArmTimer(int64_t remaining_ticks) {
  itimerspec spec{};
  spec.it_value = ToTimespec(std::max<int64_t>(remaining_ticks, 1));
  // Arming also clears an expiry left over from an earlier wait.
  return timerfd_settime(timer_.get(), 0, &spec, nullptr) == 0;
}

void Waiter::DisarmTimer() {
  itimerspec spec{};
  (void)timerfd_settime(timer_.get(), 0, &spec, nullptr);
}

WaitEnd Waiter::Wait(const WaitFor& what) {
  int64_t bound_ns = std::max<int64_t>(what.bound.count(), 0);
  bool timer_armed = false;
  bool deadline_is_bound = false;
  if (what.deadline) {
    const int64_t remaining = *what.deadline - clock_.Now();
    if (remaining <= 0) {
      if (what.waitable != nullptr && what.waitable->TryTake()) return WaitEnd::kWaitable;
      return WaitEnd::kDeadline;
    }
    if (timer_.valid()) timer_armed = ArmTimer(remaining);
    if (!timer_armed && remaining <= bound_ns) {
      bound_ns = remaining;
      deadline_is_bound = true;
    }
  }
  WaitEnd end = Block(what.waitable, timer_armed, std::chrono::nanoseconds(bound_ns));
  if (timer_armed) DisarmTimer();
  if (end == WaitEnd::kTimeout && deadline_is_bound) end = WaitEnd::kDeadline;
  return end;
}

bool Waiter::WaitUntil(int64_t deadline) {
  const int64_t remaining = deadline - clock_.Now();
  if (remaining <= 0) return true;
  if (timer_.valid() && ArmTimer(remaining)) {
    const WaitEnd end = Block(nullptr, true, kDeadlineBound);
    DisarmTimer();
    return end == WaitEnd::kDeadline;
  }
  const int64_t whole_ms = std::max<int64_t>(remaining / 1'000'000, 1);
  return Block(nullptr, false, std::chrono::milliseconds(whole_ms)) == WaitEnd::kTimeout;
}

WaitEnd Waiter::Block(Waitable* waitable, bool timer_armed, std::chrono::nanoseconds bound) {
  const int64_t end_at = MonotonicNs() + bound.count();
  for (;;) {
    if (waitable != nullptr && waitable->TryTake()) return WaitEnd::kWaitable;
    if (timer_armed && TakeTimerExpiry(timer_.get())) return WaitEnd::kDeadline;
    if (wake_ != nullptr && wake_->Drain()) return WaitEnd::kWake;
    // Checked before polling: input the window library has already read from the connection
    // would never make the descriptor readable again.
    if (input_ != nullptr && input_->InputPending()) return WaitEnd::kInput;

    const int64_t left = end_at - MonotonicNs();
    if (left <= 0) return WaitEnd::kTimeout;

    pollfd fds[4];
    nfds_t count = 0;
    auto add = [&](int fd) {
      if (fd >= 0) fds[count++] = pollfd{fd, POLLIN, 0};
    };
    if (waitable != nullptr) add(waitable->Fd());
    if (timer_armed) add(timer_.get());
    if (wake_ != nullptr) add(wake_->fd());
    if (input_ != nullptr) add(input_->InputFd());

    const timespec timeout = ToTimespec(left);
    const int rc = ppoll(fds, count, &timeout, nullptr);
    if (rc == 0) return WaitEnd::kTimeout;
    if (rc < 0 && errno != EINTR) return WaitEnd::kTimeout;
    // Something is readable (or a signal interrupted us): the checks at the top decide what,
    // consuming exactly what they report.
  }
}

}  // namespace zplatform::wait

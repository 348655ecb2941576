// A clock for thread tests: time moves only when the test sets it, and SleepUntil blocks until it
// does. A test can wait until a thread sleeps, read the deadline it sleeps to, and wake it at an
// exact instant, so every stamp the thread takes is known in advance.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/clock/clock.h"

namespace zantrel_host::presentation {

class ManualClock final : public zplatform::Clock {
 public:
  explicit ManualClock(int64_t start) : now_(start) {}

  int64_t Now() const override { return now_.load(std::memory_order_acquire); }

  void SleepUntil(int64_t deadline) override {
    std::unique_lock lock(mutex_);
    if (released_ || Now() >= deadline) return;
    Sleeper sleeper{deadline};
    sleepers_.push_back(&sleeper);
    changed_.notify_all();
    changed_.wait(lock, [&] { return sleeper.woken; });
  }

  // Moves time to `t` and wakes every sleeper whose deadline has come.
  void Set(int64_t t) {
    std::lock_guard lock(mutex_);
    now_.store(t, std::memory_order_release);
    std::erase_if(sleepers_, [t](Sleeper* s) { return s->deadline <= t ? (s->woken = true) : false; });
    changed_.notify_all();
  }

  // Waits until `count` threads sleep and gives the earliest deadline; none if that does not
  // happen within a minute (a hung thread: the test fails instead of hanging).
  std::optional<int64_t> AwaitSleepers(size_t count = 1) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::minutes(1), [&] { return sleepers_.size() >= count; })) {
      return std::nullopt;
    }
    int64_t earliest = sleepers_.front()->deadline;
    for (const Sleeper* s : sleepers_) earliest = std::min(earliest, s->deadline);
    return earliest;
  }

  // From now on sleeps return at once, so owners can stop and join their threads.
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    for (Sleeper* s : sleepers_) s->woken = true;
    sleepers_.clear();
    changed_.notify_all();
  }

 private:
  struct Sleeper {
    int64_t deadline;
    bool woken = false;
  };

  std::atomic<int64_t> now_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Sleeper*> sleepers_;  // guarded by mutex_
  bool released_ = false;           // guarded by mutex_
};

}  // namespace zantrel_host::presentation

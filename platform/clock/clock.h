// The host's one time source. Ticks are nanoseconds of CLOCK_MONOTONIC (a counter frequency of
// 10^9), so the timestamps that reports convert to milliseconds are comparable across threads.
// Tests swap in a VirtualClock to make pacing and timing arithmetic deterministic.
#pragma once

#include <atomic>
#include <cstdint>

namespace zplatform {

inline constexpr int64_t kClockFrequency = 1'000'000'000;

class Clock {
 public:
  virtual ~Clock() = default;
  // Current counter value; never 0 on a working clock (0 means the query failed).
  virtual int64_t Now() const = 0;
  // Blocks the calling thread until Now() >= deadline.
  virtual void SleepUntil(int64_t deadline) = 0;
};

// CLOCK_MONOTONIC.
class MonotonicClock final : public Clock {
 public:
  int64_t Now() const override;
  void SleepUntil(int64_t deadline) override;
};

// A clock that moves only when told to. SleepUntil advances it to the deadline at once, so code
// that waits runs instantly and deterministically.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(int64_t start = 1'000'000'000) : now_(start) {}
  int64_t Now() const override { return now_.load(std::memory_order_acquire); }
  void SleepUntil(int64_t deadline) override;
  void Advance(int64_t ticks) { now_.fetch_add(ticks, std::memory_order_acq_rel); }
  void Set(int64_t value) { now_.store(value, std::memory_order_release); }

 private:
  std::atomic<int64_t> now_;
};

// The process-wide clock; MonotonicClock unless a test installed another.
Clock& SystemClock();
void SetSystemClockForTesting(Clock* clock);  // nullptr restores the monotonic clock

// Shorthand for SystemClock().Now(), the host's QPC value.
inline int64_t QpcNow() { return SystemClock().Now(); }

inline double TicksToMs(int64_t ticks) { return static_cast<double>(ticks) / 1e6; }

}  // namespace zplatform

// The order of timers, without their callbacks: deadlines in clock ticks, ties broken by the
// order in which timers were armed. The event loop keeps the script callbacks beside it.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>

namespace zrt {

class TimerQueue {
 public:
  using TimerId = uint32_t;

  // Arms a timer due at now + delay (a negative delay counts as 0). Ids start at 1 and are
  // never reused within one queue.
  TimerId Add(int64_t now, int64_t delay, bool repeat);
  // Disarms a timer; false when it was not armed (already fired once, or never existed).
  bool Cancel(TimerId id);

  // The arming order the next Add or re-arm gets; a turn of the loop passes the value it read
  // at its start to TakeNextDue, so timers armed during the turn wait for the next one.
  uint64_t NextSequence() const { return next_sequence_; }
  // The first timer in firing order (deadline, then arming order) that is due at `now` and was
  // armed before `armed_before`. A one-shot timer is disarmed; a repeating one is armed again
  // at now + its delay.
  std::optional<TimerId> TakeNextDue(int64_t now, uint64_t armed_before);

  bool IsArmed(TimerId id) const { return timers_.count(id) != 0; }
  std::optional<int64_t> NextDeadline() const;
  bool empty() const { return timers_.empty(); }
  size_t size() const { return timers_.size(); }

 private:
  struct Key {
    int64_t deadline;
    uint64_t sequence;  // arming order
    TimerId id;
    bool operator<(const Key& other) const {
      if (deadline != other.deadline) return deadline < other.deadline;
      return sequence < other.sequence;
    }
  };
  struct Timer {
    Key key;
    int64_t delay;
    bool repeat;
  };

  void Arm(TimerId id, int64_t now, int64_t delay, bool repeat);

  std::set<Key> order_;
  std::unordered_map<TimerId, Timer> timers_;
  TimerId next_id_ = 1;
  uint64_t next_sequence_ = 0;
};

}  // namespace zrt

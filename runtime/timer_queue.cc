/*
 * Keeps an armed timer in two places, an ordered set of keys for firing and a map by id for
 * cancelling, which Arm, Cancel and TakeNextDue change together.
 */
#include "runtime/timer_queue.h"

#include <algorithm>
#include <limits>

namespace zrt {

void TimerQueue::Arm(TimerId id, int64_t now, int64_t delay, bool repeat) {
  delay = std::max<int64_t>(delay, 0);
  // Tested before adding, since signed overflow is undefined: now 100 with delay INT64_MAX gives
  // INT64_MAX.
  int64_t deadline = now > std::numeric_limits<int64_t>::max() - delay
                         ? std::numeric_limits<int64_t>::max()
                         : now + delay;
  Key key{deadline, next_sequence_++, id};
  order_.insert(key);
  timers_[id] = Timer{key, delay, repeat};
}

TimerQueue::TimerId TimerQueue::Add(int64_t now, int64_t delay, bool repeat) {
  TimerId id = next_id_++;
  Arm(id, now, delay, repeat);
  return id;
}

bool TimerQueue::Cancel(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return false;
  order_.erase(it->second.key);
  timers_.erase(it);
  return true;
}

std::optional<TimerQueue::TimerId> TimerQueue::TakeNextDue(int64_t now, uint64_t armed_before) {
  for (auto it = order_.begin(); it != order_.end() && it->deadline <= now; ++it) {
    // Skips rather than stops: keys sort by deadline first, so an older timer may follow.
    if (it->sequence >= armed_before) continue;
    TimerId id = it->id;
    order_.erase(it);
    Timer& timer = timers_.at(id);
    if (timer.repeat) {
      // Keeps its id, so Cancel still finds it.
      Arm(id, now, timer.delay, true);
    } else {
      timers_.erase(id);
    }
    return id;
  }
  return std::nullopt;
}

std::optional<int64_t> TimerQueue::NextDeadline() const {
  if (order_.empty()) return std::nullopt;
  return order_.begin()->deadline;
}

}  // namespace zrt

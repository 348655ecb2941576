// The one wait of the main thread. It ends on whichever comes first of: input for the window
// system, a wake from another thread, a signal of a caller's waitable object (a frame-latency
// object), a deadline on the high-resolution frame timer, or the caller's bound. It reports which
// one ended it, so the pump can tell "the frame may start" from "input came first".
//
// When several are ready at once the waitable wins, then the deadline, then a wake, then input:
// a frame that is due still runs while the mouse keeps moving, and the events that ended the wait
// are handled in the next iteration anyway.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/clock/clock.h"
#include "platform/wait/unique_fd.h"
#include "platform/wait/wake_event.h"

namespace zplatform::wait {

// Where the window system's input arrives. Implemented by each event-loop kind.
class InputSource {
 public:
  virtual ~InputSource() = default;
  // True when input is already queued where polling the descriptor would not show it (the
  // window library's own queue, the connection's read buffer). Main thread only. The event a
  // wake queues is not input: the wake's descriptor reports it, and only once it is queued.
  virtual bool InputPending() = 0;
  // A descriptor that turns readable when new input arrives; -1 when there is none.
  virtual int InputFd() const = 0;
};

// An object that is signalled a number of times and consumed one signal at a time, like a
// swapchain's frame-latency object: each completed present adds one, each frame takes one.
class Waitable {
 public:
  virtual ~Waitable() = default;
  // Readable while at least one signal is pending.
  virtual int Fd() const = 0;
  // Consumes one signal when there is one (a wait with zero timeout); never blocks.
  virtual bool TryTake() = 0;
};

enum class WaitEnd {
  kWaitable,  // the waitable was signalled; one signal has been consumed
  kDeadline,  // the deadline has been reached
  kWake,      // another thread woke the loop
  kInput,     // input or a window-system event is waiting to be pumped
  kTimeout,   // the bound ran out first
};

std::string_view WaitEndName(WaitEnd end);

struct WaitFor {
  Waitable* waitable = nullptr;
  // Clock ticks (QpcNow) at which the wait ends with kDeadline.
  std::optional<int64_t> deadline;
  std::chrono::nanoseconds bound = std::chrono::milliseconds(100);
};

class Waiter {
 public:
  // Deadline waits with the frame timer never last longer than this, so the pump keeps the
  // window responsive whatever the deadline.
  static constexpr std::chrono::milliseconds kDeadlineBound{100};

  // `input` and `wake` may be null (no window system yet, or none at all); both must outlive the
  // Waiter. Without `with_timer`, or when the timer cannot be made, deadlines are waited for with
  // whole-millisecond timeouts.
  explicit Waiter(InputSource* input, const WakeEvent* wake, Clock& clock = SystemClock(),
                  bool with_timer = true);

  bool has_timer() const { return timer_.valid(); }

  WaitEnd Wait(const WaitFor& what);

  // True once the deadline has been reached; false when input, a wake or the bound of
  // kDeadlineBound ended the wait first (the caller returns and waits again next iteration).
  // A deadline that has passed returns true at once. Without the timer the wait lasts until the
  // deadline (whole milliseconds, at least one) or until input or a wake ends it.
  bool WaitUntil(int64_t deadline);

 private:
  WaitEnd Block(Waitable* waitable, bool timer_armed, std::chrono::nanoseconds bound);
  bool ArmTimer(int64_t remaining_ticks);
  void DisarmTimer();

  InputSource* input_;
  const WakeEvent* wake_;
  Clock& clock_;
  UniqueFd timer_;
};

}  // namespace zplatform::wait

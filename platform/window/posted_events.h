// A queue of ready-made events with a descriptor that is readable while it holds any: the input
// of the kinds that have no window system (headless, fake). Any thread may post.
#pragma once

#include <deque>
#include <mutex>
#include <optional>

#include "base/result.h"
#include "platform/wait/wake_event.h"
#include "platform/window/event.h"

namespace zplatform::window {

class PostedEvents {
 public:
  [[nodiscard]] static zb::Result<PostedEvents> Create();
  PostedEvents(PostedEvents&& other) noexcept
      : signal_(std::move(other.signal_)), queue_(std::move(other.queue_)) {}

  void Post(Event event);
  std::optional<Event> Take();
  // True while events other than a UserWake are queued. When it answers false the descriptor is
  // quiet again, as the wait's InputSource contract asks. A wake queues its UserWake first and
  // signals the wake descriptor after: a wait that counted the event as input could look in
  // between and take the wake for input, so the wake descriptor alone announces it.
  bool Pending();
  int fd() const { return signal_.fd(); }

 private:
  explicit PostedEvents(wait::WakeEvent signal) : signal_(std::move(signal)) {}

  wait::WakeEvent signal_;
  std::mutex mu_;
  std::deque<Event> queue_;  // guarded by mu_
};

}  // namespace zplatform::window

// The loop's wake signal: an eventfd that any thread may signal and that the main thread's wait
// polls beside the window system's connection. Signals do not count; one drain clears them all,
// because a wake only says "look at your queues again".
#pragma once

#include "base/result.h"
#include "platform/wait/unique_fd.h"

namespace zplatform::wait {

class WakeEvent {
 public:
  [[nodiscard]] static zb::Result<WakeEvent> Create();

  // Any thread; never blocks.
  void Signal() const;
  // Clears every pending signal; true when there was one.
  bool Drain() const;
  int fd() const { return fd_.get(); }

 private:
  explicit WakeEvent(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace zplatform::wait

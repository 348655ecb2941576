/*
 * The pending count lives only in the kernel's eventfd counter, so signalling and taking from
 * different threads need no lock.
 */
#include "platform/wait/counting_event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/wait/messages.h"

namespace zplatform::wait {

zb::Result<CountingEvent> CountingEvent::Create(uint32_t initial) {
  // EFD_NONBLOCK makes a read at zero fail with EAGAIN, so TryTake never blocks.
  UniqueFd fd(eventfd(initial, EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC));
  if (!fd.valid()) {
    return zb::MakeError(
        zb::ErrorKind::kUnavailable,
        messages::EventFdFailed(messages::kCountingEventName, std::strerror(errno)));
  }
  return CountingEvent(std::move(fd));
}

void CountingEvent::Signal(uint32_t count) const {
  if (count == 0) return;
  const uint64_t add = count;
  ssize_t n;
  do {
    n = ::write(fd_.get(), &add, sizeof add);
  } while (n < 0 && errno == EINTR);
}

bool CountingEvent::TryTake() {
  uint64_t one = 0;
  ssize_t n;
  do {
    n = ::read(fd_.get(), &one, sizeof one);  // a semaphore eventfd hands out 1 per read
  } while (n < 0 && errno == EINTR);
  // After Create(0) and Signal(2), two calls return true; the third gets n = -1 and returns false.
  return n == sizeof one;
}

}  // namespace zplatform::wait

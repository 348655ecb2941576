#include "platform/wait/wake_event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/wait/messages.h"

namespace zplatform::wait {

zb::Result<WakeEvent> WakeEvent::Create() {
  UniqueFd fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!fd.valid()) {
    return zb::MakeError(zb::ErrorKind::kUnavailable,
                         messages::EventFdFailed(messages::kWakeEventName, std::strerror(errno)));
  }
  return WakeEvent(std::move(fd));
}

void WakeEvent::Signal() const {
  const uint64_t one = 1;
  // EAGAIN means the counter is saturated: it is signalled already, which is all a wake needs.
  ssize_t n;
  do {
    n = ::write(fd_.get(), &one, sizeof one);
  } while (n < 0 && errno == EINTR);
}

bool WakeEvent::Drain() const {
  uint64_t count = 0;
  ssize_t n;
  do {
    n = ::read(fd_.get(), &count, sizeof count);
  } while (n < 0 && errno == EINTR);
  return n == sizeof count && count > 0;
}

}  // namespace zplatform::wait

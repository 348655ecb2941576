/*
 * Keeps updaters of one root apart with a kernel file lock and waits on a process through its
 * pidfd; both functions block without a time limit and carry on after a signal interrupts them.
 */
#include "platform/update/updater/root_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>

#include "platform/update/updater/messages.h"

namespace zupdater {

zb::Result<zplatform::wait::UniqueFd> LockRoot(const std::filesystem::path& root) {
  const std::string path = (root / ".update.lock").string();
  zplatform::wait::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) {
    return zb::MakeError(zb::ErrorKind::kIo, msg::CannotLock(path, std::strerror(errno)));
  }
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      return zb::MakeError(zb::ErrorKind::kIo, msg::CannotLock(path, std::strerror(errno)));
    }
  }
  return fd;
}

zb::Status WaitForExit(int pidfd) {
  pollfd entry{pidfd, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, -1);
    if (ready > 0) {
      // poll counts a bad descriptor as ready, with a positive result and POLLNVAL set, so without
      // this test it would pass for a process that has ended.
      if (entry.revents & POLLNVAL) {
        return zb::MakeError(zb::ErrorKind::kInvalidInput, msg::CannotWait(std::strerror(EBADF)));
      }
      return zb::Ok();
    }
    if (ready < 0 && errno != EINTR) {
      return zb::MakeError(zb::ErrorKind::kIo, msg::CannotWait(std::strerror(errno)));
    }
  }
}

}  // namespace zupdater

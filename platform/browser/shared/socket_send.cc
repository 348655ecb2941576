/*
 * Repeats send until the kernel has taken all the bytes, resuming after short writes and EINTR; an
 * empty view succeeds without a call.
 */
#include "platform/browser/shared/socket_send.h"

#include <errno.h>
#include <sys/socket.h>

namespace zplatform::browser::shared {

bool SendAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace zplatform::browser::shared

#include "host/src/process/stderr_writer.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <string>

namespace zantrel_host {

void WriteStderrLine(std::string_view text) {
  // One buffer and a lock keep lines from different threads whole.
  static std::mutex mutex;
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  std::lock_guard lock(mutex);
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;  // the line is dropped
    }
  }
}

void IgnoreSigpipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace zantrel_host

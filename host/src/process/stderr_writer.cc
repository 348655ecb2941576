#include "host/src/process/stderr_writer.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <string>

namespace zantrel_host {

namespace {

std::mutex& StderrMutex() {
  static std::mutex mutex;
  return mutex;
}

// Errors drop the rest of the text: a diagnostic never ends the run.
void WriteAll(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(STDERR_FILENO, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

}  // namespace

void WriteStderrLine(std::string_view text) {
  // One buffer and a lock keep lines from different threads whole.
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  std::lock_guard lock(StderrMutex());
  WriteAll(line);
}

void WriteStderrRaw(std::string_view text) {
  std::lock_guard lock(StderrMutex());
  WriteAll(text);
}

void IgnoreSigpipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace zantrel_host

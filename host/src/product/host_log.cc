#include "host/src/product/host_log.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace zantrel_host {
namespace {

bool IsTrailingSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;  // errors are ignored: the copy is best effort
    }
  }
}

// The log file for appending, or -1; `bytes` gets its current size.
int OpenLog(const std::filesystem::path& path, uint64_t& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  bytes = 0;
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes = static_cast<uint64_t>(st.st_size);
  return fd;
}

}  // namespace

void TailLineSplitter::Feed(std::string_view chunk) {
  pending_.append(chunk);
  size_t start = 0;
  for (size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string_view line(pending_.data() + start, nl - start);
    while (!line.empty() && IsTrailingSpace(line.back())) line.remove_suffix(1);
    tail_.Push(line);
  }
  pending_.erase(0, start);
  if (pending_.size() > kHostLogLineLimit) {
    tail_.Push(pending_);
    pending_.clear();
  }
}

void HostLogMain(int read_fd, int previous_stderr, const std::filesystem::path& log_path,
                 LogTail& tail) {
  std::filesystem::path rotated = log_path;
  rotated.replace_extension("1.log");
  uint64_t bytes = 0;
  int log_fd = OpenLog(log_path, bytes);
  bool log_lost = false;  // a reopen after rotation failed: no log file for the rest of the run
  std::vector<char> buffer(kHostLogReadSize);
  TailLineSplitter lines(tail);

  for (;;) {
    const ssize_t n = ::read(read_fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const size_t size = static_cast<size_t>(n);
    if (previous_stderr >= 0) WriteAll(previous_stderr, buffer.data(), size);
    if (!log_lost && bytes + size > kHostLogMaxBytes) {
      if (log_fd >= 0) ::close(log_fd);
      std::rename(log_path.c_str(), rotated.c_str());  // an error is ignored
      log_fd = OpenLog(log_path, bytes);
      bytes = 0;
      log_lost = log_fd < 0;
    }
    if (log_fd >= 0) {
      WriteAll(log_fd, buffer.data(), size);
      bytes += size;
    }
    lines.Feed(std::string_view(buffer.data(), size));
    // Every write into an empty pipe wakes its reader, and writers pay for that wake-up: with a
    // reader always waiting, a line through the pipe cost 1.7x a line written to a file (80-byte
    // lines, a loaded 8-core machine). Yielding once per chunk lets lines queue up: chunks grew
    // about 30-fold and a line cost less than one written to a file.
    if (size < buffer.size()) sched_yield();
  }
  // What is left of an unended line is in the file already; the tail keeps ended lines only.
  ::close(read_fd);
  if (log_fd >= 0) ::close(log_fd);
}

}  // namespace zantrel_host

// The body of the "host-log" thread: copies what the process writes to stderr to the previous
// stderr and to host.log, rotates host.log to host.1.log before it would pass 2 MiB, and keeps
// the tail's lines.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "host/src/product/log_tail.h"

namespace zantrel_host {

inline constexpr size_t kHostLogReadSize = 16384;
inline constexpr uint64_t kHostLogMaxBytes = 2097152;
// An unended line longer than this goes to the tail as it is, so one endless line cannot hold
// the buffer without bound.
inline constexpr size_t kHostLogLineLimit = 4096;

// Splits the bytes of stderr into the tail's lines: each ended line with its trailing white
// space removed.
class TailLineSplitter {
 public:
  explicit TailLineSplitter(LogTail& tail) : tail_(tail) {}
  void Feed(std::string_view chunk);

 private:
  LogTail& tail_;
  std::string pending_;  // the bytes of the line not yet ended
};

// Reads `read_fd` until it is closed, then closes it. `previous_stderr` (-1: none) is borrowed.
// A log file that cannot be opened is left out; the copy and the tail go on without it.
void HostLogMain(int read_fd, int previous_stderr, const std::filesystem::path& log_path,
                 LogTail& tail);

}  // namespace zantrel_host

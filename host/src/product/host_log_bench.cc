// The cost of the stderr capture: 100 MB of 80-byte lines through WriteStderrLine into the
// capture (previous stderr on /dev/null), against the same lines written straight to a file;
// and, apart, what the tail costs per line (split, UTF-8 repair, lock). Prints numbers only.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/src/process/stderr_writer.h"
#include "host/src/product/host_log.h"
#include "host/src/product/log_tail.h"
#include "host/src/product/stderr_capture.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kTotalBytes = 100u * 1000 * 1000;
constexpr size_t kLineBytes = 80;  // with the line feed
// Divides without a remainder: 100,000,000 / 80 gives 1,250,000 lines, so the total printed at the
// end is exactly 100 MB.
constexpr size_t kLines = kTotalBytes / kLineBytes;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Returns 79 bytes, because WriteStderrLine adds the line feed that makes 80. Index 0 gives a
// 20-byte prefix and 59 'x'; the last index, 1249999, gives 26 and 53.
std::string Line(size_t i) {
  std::string line = "[host] bench line " + std::to_string(i) + " ";
  line.resize(kLineBytes - 1, 'x');
  return line;
}

void PointStderrAt(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
}

}  // namespace

int main() {
  using namespace zantrel_host;
  const fs::path dir = fs::temp_directory_path() / ("zantrel_host_log_bench_" +
                                                    std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<std::string> lines;
  lines.reserve(kLines);
  // Built before the first clock starts, so formatting and allocating the lines is in none of the
  // timings.
  for (size_t i = 0; i < kLines; ++i) lines.push_back(Line(i));
  // Keeps the original stderr on a descriptor of its own, 3 or higher, because PointStderrAt
  // replaces fd 2 twice before it is put back.
  const int console = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);

  PointStderrAt(dir / "straight.log", O_WRONLY | O_CREAT | O_TRUNC);
  auto start = Clock::now();
  for (const auto& line : lines) WriteStderrLine(line);
  const double straight = Seconds(start);

  // Must come before CaptureStderr, which takes the current fd 2 as the previous stderr: the log
  // thread's copy then costs a write call but no console output.
  PointStderrAt("/dev/null", O_WRONLY);
  start = Clock::now();
  CaptureStderr(dir / "host.log");
  for (const auto& line : lines) WriteStderrLine(line);
  const double written = Seconds(start);
  // The wait for the log thread is bounded. `captured` includes this drain, while `written` stops
  // once the last line is handed over.
  const RestoreResult restored = RestoreStderr();
  const double captured = Seconds(start);

  // The tail's share, apart: the reader's 16 KiB chunks fed to the splitter.
  std::string text;
  text.reserve(kLines * kLineBytes);
  for (const auto& line : lines) text.append(line).push_back('\n');
  LogTail tail;
  TailLineSplitter splitter(tail);
  start = Clock::now();
  // 16384 is no multiple of 80: the first chunk holds 204 lines and 64 bytes of the next, so the
  // splitter must carry part of a line over. The final chunk has 8,448 bytes; substr shortens it.
  for (size_t at = 0; at < text.size(); at += kHostLogReadSize) {
    splitter.Feed(std::string_view(text).substr(at, kHostLogReadSize));
  }
  const double tail_s = Seconds(start);

  ::dup2(console, STDERR_FILENO);
  std::printf("lines: %zu of %zu bytes (%.0f MB)\n", kLines, kLineBytes,
              static_cast<double>(kLines * kLineBytes) / 1e6);
  std::printf("straight to a file: %.3f s (%.0f ns/line)\n", straight, straight * 1e9 / kLines);
  std::printf("through the capture: %.3f s (%.0f ns/line)%s\n", captured, captured * 1e9 / kLines,
              restored == RestoreResult::kDrained ? "" : " (log thread not drained in 800 ms)");
  std::printf("  of which the writes: %.3f s, the drain at restore: %.3f s\n", written,
              captured - written);
  std::printf("ratio capture/straight: %.2fx (target within 1.3x)\n", captured / straight);
  std::printf("tail per line (split, UTF-8 repair, lock): %.0f ns\n", tail_s * 1e9 / kLines);
  fs::remove_all(dir);
  return 0;
}

// The "host-log" thread through a real pipe into a temporary folder, and the capture of the
// process's own fd 2.
#include "host/src/product/host_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/src/process/stderr_writer.h"
#include "host/src/product/log_tail.h"
#include "host/src/product/stderr_capture.h"

namespace zantrel_host {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;

fs::path TempFolder(const std::string& name) {
  const fs::path dir =
      fs::temp_directory_path() / ("zantrel_hostlog_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    ASSERT_GT(n, 0);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Reads exactly `size` bytes: the log thread has copied a chunk to the previous stderr only once
// it read it whole, so a later write starts a new chunk.
std::string ReadExactly(int fd, size_t size) {
  std::string out(size, '\0');
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, out.data() + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  return out;
}

// One run of the log thread: `feed` writes into the pipe and may read the copy on the previous
// stderr; the pipe is closed after it and the thread joined.
struct LogRun {
  std::string log, rotated, copy;
  std::vector<std::string> tail;
};

LogRun RunLog(const fs::path& dir, bool with_previous,
              const std::function<void(int in, int copy)>& feed) {
  int pipe_fds[2], copy_fds[2] = {-1, -1};
  EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  if (with_previous) {
    EXPECT_EQ(::pipe2(copy_fds, O_CLOEXEC), 0);
    ::fcntl(copy_fds[1], F_SETPIPE_SZ, 1 << 20);
  }
  LogTail tail;
  std::thread thread(HostLogMain, pipe_fds[0], copy_fds[1], dir / "host.log", std::ref(tail));
  feed(pipe_fds[1], copy_fds[0]);
  ::close(pipe_fds[1]);
  thread.join();
  LogRun run;
  if (with_previous) {
    ::close(copy_fds[1]);
    char buf[65536];
    ssize_t n;
    while ((n = ::read(copy_fds[0], buf, sizeof buf)) > 0) run.copy.append(buf, n);
    ::close(copy_fds[0]);
  }
  run.log = ReadFile(dir / "host.log");
  run.rotated = fs::exists(dir / "host.1.log") ? ReadFile(dir / "host.1.log") : "<none>";
  run.tail = tail.Lines();
  return run;
}

void Prefill(const fs::path& dir, size_t bytes) {
  std::ofstream(dir / "host.log", std::ios::binary) << std::string(bytes, 'o');
}

TEST(HostLogTest, RotationTeeAndTail) {
  const fs::path dir = TempFolder("table");
  const std::string x5000(5000, 'x');
  std::vector<std::string> lines250;
  std::string text250;
  for (int i = 1; i <= 250; ++i) {
    lines250.push_back("line " + std::to_string(i));
    text250 += lines250.back() + "\n";
  }
  const std::vector<std::string> last200(lines250.begin() + 50, lines250.end());

  struct Case {
    const char* name;
    size_t prefill;
    bool with_previous;
    std::function<void(int, int)> feed;
    std::string log, rotated;
    std::vector<std::string> tail;
  };
  const std::string c200(199, 'c');
  const std::vector<Case> cases = {
      {"a chunk past 2 MiB rotates before it is written", 2097000, true,
       [&](int in, int) { WriteAll(in, c200 + "\n"); }, c200 + "\n",
       std::string(2097000, 'o'), {c200}},
      {"a chunk up to exactly 2 MiB stays, the next byte rotates", 2097052, true,
       [&](int in, int copy) {
         WriteAll(in, std::string(99, 'd') + "\n");
         EXPECT_EQ(ReadExactly(copy, 100).size(), 100u);
         WriteAll(in, "e");
       },
       "e", std::string(2097052, 'o') + std::string(99, 'd') + "\n", {std::string(99, 'd')}},
      {"an unended last line reaches the file, not the tail", 0, true,
       [](int in, int) { WriteAll(in, "a\r\nb"); }, "a\r\nb", "<none>", {"a"}},
      {"a line past 4096 bytes goes to the tail as it is", 0, true,
       [&](int in, int copy) {
         WriteAll(in, x5000);
         EXPECT_EQ(ReadExactly(copy, 5000).size(), 5000u);
         WriteAll(in, "rest \n");
       },
       x5000 + "rest \n", "<none>", {x5000, "rest"}},
      {"the tail keeps the last 200 lines", 0, true, [&](int in, int) { WriteAll(in, text250); },
       text250, "<none>", last200},
      {"without a previous stderr the file still fills", 0, false,
       [](int in, int) { WriteAll(in, "one\ntwo \xff\n"); }, "one\ntwo \xff\n", "<none>",
       {"one", "two \xEF\xBF\xBD"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir / "host.log");
    fs::remove(dir / "host.1.log");
    if (c.prefill > 0) Prefill(dir, c.prefill);
    const LogRun run = RunLog(dir, c.with_previous, c.feed);
    EXPECT_TRUE(run.log == c.log) << run.log.size() << " bytes";
    EXPECT_TRUE(run.rotated == c.rotated) << run.rotated.size() << " bytes";
    EXPECT_EQ(run.tail, c.tail);
    if (c.with_previous) {
      // The console sees every byte, whatever the file did (less what the feed read itself).
      EXPECT_FALSE(run.copy.empty());
      EXPECT_TRUE(c.log.ends_with(run.copy));
    }
  }
  fs::remove_all(dir);
}

// The tests below capture this process's own fd 2; each keeps the original to put back.
class CaptureTest : public testing::Test {
 protected:
  void SetUp() override { saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3); }
  void TearDown() override {
    RestoreStderr();
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  int saved_ = -1;
};

TEST_F(CaptureTest, WithoutAPreviousStderrTheCaptureStillFillsHostLog) {
  const fs::path dir = TempFolder("closed");
  ::close(STDERR_FILENO);
  CaptureStderr(dir / "host.log");
  EXPECT_EQ(ChildStderrFd(), -1);
  WriteStderrLine("no console");
  EXPECT_EQ(RestoreStderr(), RestoreResult::kDrained);
  EXPECT_EQ(::fcntl(STDERR_FILENO, F_GETFD), -1);  // closed again, as it was
  EXPECT_EQ(ReadFile(dir / "host.log"), "no console\n");
  EXPECT_EQ(ProcessLogTail().Lines().back(), "no console");
  fs::remove_all(dir);
}

TEST_F(CaptureTest, ALogThreadThatNeverFinishesIsLeftAfterTheBoundedWait) {
  const fs::path dir = TempFolder("fifo");
  // Opening a FIFO for writing blocks until a reader comes: the thread cannot finish.
  ASSERT_EQ(::mkfifo((dir / "host.log").c_str(), 0600), 0);
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null_fd, STDERR_FILENO);
  ::close(null_fd);
  CaptureStderr(dir / "host.log");
  WriteStderrLine("stuck");
  EXPECT_EQ(RestoreStderr(), RestoreResult::kTimedOut);
  // Stderr is usable again at once.
  WriteStderrLine("after");
  // Let the detached thread end: it writes what it has into the FIFO.
  const int reader = ::open((dir / "host.log").c_str(), O_RDONLY | O_CLOEXEC);
  std::string got;
  char buf[256];
  ssize_t n;
  while ((n = ::read(reader, buf, sizeof buf)) > 0) got.append(buf, n);
  ::close(reader);
  EXPECT_EQ(got, "stuck\n");
  fs::remove_all(dir);
}

TEST_F(CaptureTest, ALogThreadThatCannotStartLeavesStderrAsItWas) {
  const fs::path dir = TempFolder("nothread");
  int copy[2];
  ASSERT_EQ(::pipe2(copy, O_CLOEXEC), 0);
  ASSERT_GE(::fcntl(copy[1], F_SETPIPE_SZ, 1 << 20), 200000);
  ::dup2(copy[1], STDERR_FILENO);
  ::close(copy[1]);
  CaptureStderr(dir / "host.log", [](std::function<void()>) { return false; });
  EXPECT_EQ(RestoreStderr(), RestoreResult::kNotCaptured);
  EXPECT_EQ(ChildStderrFd(), STDERR_FILENO);
  // More than the pipe holds: a capture left in place would block here.
  const std::string line(1000, 'z');
  for (int i = 0; i < 100; ++i) WriteStderrLine(line);
  ::dup2(saved_, STDERR_FILENO);
  char buf[65536];
  size_t total = 0;
  ::fcntl(copy[0], F_SETFL, O_NONBLOCK);
  for (ssize_t n; (n = ::read(copy[0], buf, sizeof buf)) > 0;) total += static_cast<size_t>(n);
  ::close(copy[0]);
  EXPECT_EQ(total, 100u * 1001u);
  EXPECT_FALSE(fs::exists(dir / "host.log"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zantrel_host

#include "host/src/product/stderr_capture.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <system_error>
#include <thread>

#include "host/src/product/host_log.h"

namespace zantrel_host {
namespace {

constexpr int kPipeSize = 65536;
constexpr int kWaitStepMs = 5;
constexpr int kWaitMaxMs = 800;

// One capture. Never freed: a "host-log" thread still busy after RestoreStderr gave up keeps
// using it, and RestoreStderr may not free memory inside a signal handler.
struct CaptureRecord {
  int previous_stderr = -1;
  std::atomic<bool> finished{false};
};

std::atomic<CaptureRecord*> g_capture{nullptr};

bool StartThread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// Puts `previous` (-1: none, fd 2 closed) back as fd 2.
void PutBack(int previous) {
  if (previous >= 0) {
    ::dup2(previous, STDERR_FILENO);
  } else {
    ::close(STDERR_FILENO);
  }
}

}  // namespace

void CaptureStderr(const std::filesystem::path& log_path) { CaptureStderr(log_path, StartThread); }

void CaptureStderr(const std::filesystem::path& log_path, const LogThreadStarter& start) {
  int previous = -1;
  if (::fcntl(STDERR_FILENO, F_GETFD) != -1) {
    previous = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    if (previous >= 0) ::close(previous);
    return;
  }
  // With fd 2 closed the pipe may take it (or 0 or 1); both ends must lie above the standard
  // descriptors, or the dup2 below would replace the read end.
  for (int& fd : fds) {
    if (fd > STDERR_FILENO) continue;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    fd = moved;
  }
  if (fds[0] < 0 || fds[1] < 0) {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
    if (previous >= 0) ::close(previous);
    return;
  }
  ::fcntl(fds[1], F_SETPIPE_SZ, kPipeSize);  // the default size serves as well
  if (::dup2(fds[1], STDERR_FILENO) < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    if (previous >= 0) ::close(previous);
    return;
  }
  // fd 2 is now the only write end, so the dup2 in RestoreStderr closes the pipe.
  ::close(fds[1]);

  auto* record = new CaptureRecord{previous};
  const int read_fd = fds[0];
  const bool started = start([record, read_fd, log_path] {
    pthread_setname_np(pthread_self(), "host-log");
    HostLogMain(read_fd, record->previous_stderr, log_path, ProcessLogTail());
    // The pipe is closed only once RestoreStderr has taken the record, so nobody hands this
    // duplicate out any more.
    if (record->previous_stderr >= 0) ::close(record->previous_stderr);
    record->finished.store(true, std::memory_order_release);
  });
  if (!started) {
    PutBack(previous);
    ::close(read_fd);
    if (previous >= 0) ::close(previous);
    delete record;
    return;
  }
  g_capture.exchange(record, std::memory_order_acq_rel);
}

RestoreResult RestoreStderr() {
  CaptureRecord* record = g_capture.exchange(nullptr, std::memory_order_acq_rel);
  if (record == nullptr) return RestoreResult::kNotCaptured;
  PutBack(record->previous_stderr);
  const timespec step{0, kWaitStepMs * 1000 * 1000};
  for (int waited = 0; waited < kWaitMaxMs; waited += kWaitStepMs) {
    if (record->finished.load(std::memory_order_acquire)) return RestoreResult::kDrained;
    ::nanosleep(&step, nullptr);
  }
  return record->finished.load(std::memory_order_acquire) ? RestoreResult::kDrained
                                                           : RestoreResult::kTimedOut;
}

int ChildStderrFd() {
  const CaptureRecord* record = g_capture.load(std::memory_order_acquire);
  return record != nullptr ? record->previous_stderr : STDERR_FILENO;
}

}  // namespace zantrel_host

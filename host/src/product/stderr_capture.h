// Product mode tees everything the process writes to stderr into host.log: fd 2 becomes the
// write end of a pipe that the "host-log" thread reads. RestoreStderr undoes it before the
// process ends, so that what is still in the pipe reaches the console and the file.
#pragma once

#include <filesystem>
#include <functional>

namespace zantrel_host {

// Starts `body` on a new thread; false when the thread cannot be started.
using LogThreadStarter = std::function<bool(std::function<void()> body)>;

// Captures fd 2 into `log_path` (and the process's LogTail). A failure leaves stderr as it was;
// so does a "host-log" thread that cannot start, since nothing would read the pipe and every
// writer would block once 64 KiB wait in it. `start` is replaced only by tests.
void CaptureStderr(const std::filesystem::path& log_path);
void CaptureStderr(const std::filesystem::path& log_path, const LogThreadStarter& start);

enum class RestoreResult { kNotCaptured, kDrained, kTimedOut };

// Puts the previous stderr back, which closes the pipe, and waits at most 800 ms for "host-log"
// to write what is left; a thread still busy then stays detached. Async-signal-safe: the crash
// handler calls it.
RestoreResult RestoreStderr();

// The descriptor a process the host starts gets as its fd 2: while stderr is captured, the
// previous stderr (-1 when there was none: give the child /dev/null), otherwise 2. A child must
// never hold the pipe: it would keep "host-log" from ending and later write into a pipe that
// nobody reads.
int ChildStderrFd();

}  // namespace zantrel_host

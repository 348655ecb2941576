// The browser's process: started in a process group of its own with the protocol pipe on fds 3
// (commands in) and 4 (replies and events out), ended as a whole group.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "base/result.h"
#include "platform/browser/switches.h"
#include "platform/wait/unique_fd.h"

namespace zplatform::browser {

class BrowserProcess {
 public:
  [[nodiscard]] static zb::Result<std::unique_ptr<BrowserProcess>> Spawn(const LaunchLine& line);
  // Kills what is left of the group and reaps the browser.
  ~BrowserProcess();
  BrowserProcess(const BrowserProcess&) = delete;
  BrowserProcess& operator=(const BrowserProcess&) = delete;

  pid_t pid() const { return pid_; }
  int command_fd() const { return to_browser_.get(); }
  int event_fd() const { return from_browser_.get(); }
  // Closing our write end tells the browser that its client is gone.
  void CloseCommandPipe() { to_browser_.reset(); }

  // Blocks until the browser has exited and returns its wait status; reaps it once, whoever
  // calls first. Any thread.
  int WaitExit();
  // Like WaitExit, but gives up after `ms` milliseconds.
  std::optional<int> WaitExitFor(int ms);
  // SIGKILL to every process of the group; harmless once it is empty.
  void KillGroup();
  // Waits (bounded) until no process of the group remains.
  void AwaitGroupGone();

 private:
  BrowserProcess(pid_t pid, wait::UniqueFd to, wait::UniqueFd from)
      : pid_(pid), to_browser_(std::move(to)), from_browser_(std::move(from)) {}

  const pid_t pid_;
  wait::UniqueFd to_browser_;
  wait::UniqueFd from_browser_;
  std::mutex mu_;
  std::condition_variable exited_cv_;
  bool reaping_ = false;           // guarded by mu_: a thread sits in waitpid
  std::optional<int> status_;      // guarded by mu_
};

// Exit code of a wait status: the code of a normal exit, 128 + the signal of a killed process.
int ExitCodeOf(int wait_status);

}  // namespace zplatform::browser

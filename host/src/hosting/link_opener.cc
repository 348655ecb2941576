/*
 * Opens addresses by spawning xdg-open and collects the finished children on a background thread.
 * Open() spawns and records the pid under the mutex; the reaper wakes at intervals, takes the same
 * mutex and drops the pids that are done. Destruction stops and joins the reaper before the state
 * it uses goes away.
 */
#include "host/src/hosting/link_opener.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread/thread_name.h"

extern char** environ;

namespace zantrel_host {
namespace {

class XdgOpener final : public LinkOpener {
 public:
  // Started in the constructor's body, when the mutex, the condition variable and the list already
  // exist.
  XdgOpener() {
    reaper_ = std::jthread([this](std::stop_token stop) { Reap(stop); });
  }

  void Open(std::string_view address) override {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd) {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    // Without this the handler would inherit open descriptors of the host and could keep them open
    // after the host closes them.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    // A signal mask survives exec, so signals blocked in the calling thread would otherwise stay
    // blocked in the handler.
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    std::string program = "xdg-open";
    // The view need not end in a null byte, and argv needs writable, terminated strings.
    std::string target(address);
    char* argv[] = {program.data(), target.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "xdg-open", &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return;  // the policy reports nothing about the handler
    {
      std::lock_guard lock(mu_);
      children_.push_back(pid);
    }
    cv_.notify_all();
  }

 private:
  // Polls instead of blocking in waitpid, so that the owner's destructor never waits for a
  // handler that keeps running.
  void Reap(std::stop_token stop) {
    zplatform::SetCurrentThreadName("zt-link-reap");
    std::unique_lock lock(mu_);
    while (!stop.stop_requested()) {
      // The predicate is never true, so only the 100 ms timeout or a stop request ends the wait;
      // the mutex is free meanwhile for Open().
      cv_.wait_for(lock, stop, std::chrono::milliseconds(100), [&] { return false; });
      std::erase_if(children_, [](pid_t pid) {
        int status = 0;
        // Zero means still running. A pid (now reaped) or -1 (nothing to wait for) both remove the
        // entry.
        return ::waitpid(pid, &status, WNOHANG) != 0;
      });
    }
  }

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::vector<pid_t> children_;  // guarded by mu_
  // Declared last, so destroyed first: its destructor requests the stop and joins while the other
  // members are still alive.
  std::jthread reaper_;
};

}  // namespace

std::unique_ptr<LinkOpener> MakeSystemLinkOpener() { return std::make_unique<XdgOpener>(); }

}  // namespace zantrel_host

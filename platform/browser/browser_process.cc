/*
 * Spawns the browser in a process group of its own, with one pipe for commands and one for events,
 * and later reaps or kills it. Spawn prepares descriptors, signals and environment and returns an
 * object that owns the parent's pipe ends. The exit status is collected once and kept in status_;
 * mu_, reaping_ and exited_cv_ let several threads wait for it without two of them blocking in
 * waitpid. Group-wide kills work because the child's pid is also its group id.
 */
#include "platform/browser/browser_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/browser/messages.h"
#include "platform/browser/process_list.h"

extern char** environ;

namespace zplatform::browser {
namespace {

using wait::UniqueFd;

// Pipe ends above the fds the child's file actions write, so no dup2 maps an fd onto itself
// (which would keep its close-on-exec flag).
zb::Result<std::pair<UniqueFd, UniqueFd>> MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return zb::MakeError(zb::ErrorKind::kIo, msg::PipeFailed(std::strerror(errno)));
  }
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  // F_DUPFD_CLOEXEC takes the lowest free descriptor from 10 up, clear of targets 0 to 4.
  UniqueFd high_read(::fcntl(read_end.get(), F_DUPFD_CLOEXEC, 10));
  UniqueFd high_write(::fcntl(write_end.get(), F_DUPFD_CLOEXEC, 10));
  if (!high_read.valid() || !high_write.valid()) {
    return zb::MakeError(zb::ErrorKind::kIo, msg::PipeFailed(std::strerror(errno)));
  }
  return std::make_pair(std::move(high_read), std::move(high_write));
}

// Copies the parent's environment except for names that line.env sets, then adds those. The '='
// check demands the whole name: LANG replaces "LANG=C" but keeps "LANGUAGE=en".
std::vector<std::string> ChildEnvironment(const LaunchLine& line) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : line.env) {
      if (entry.starts_with(name) && entry.size() > name.size() && entry[name.size()] == '=') {
        replaced = true;
      }
    }
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [name, value] : line.env) env.push_back(name + "=" + value);
  return env;
}

// The pointers refer into `texts`, which must stay alive and unchanged until the spawn; the final
// null ends the list as exec expects.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

// Follows the shell's convention: a normal exit with 21 gives 21, death by SIGKILL (9) gives 137.
int ExitCodeOf(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

zb::Result<std::unique_ptr<BrowserProcess>> BrowserProcess::Spawn(const LaunchLine& line) {
  auto commands = MakePipe();  // the browser reads fd 3
  if (!commands.ok()) return std::move(commands).error();
  auto events = MakePipe();  // the browser writes fd 4
  if (!events.ok()) return std::move(events).error();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // dup2 clears close-on-exec on the copies, so 3 and 4 survive the exec; everything from 5 up is
  // closed.
  posix_spawn_file_actions_adddup2(&actions, commands->first.get(), 3);
  posix_spawn_file_actions_adddup2(&actions, events->second.get(), 4);
  posix_spawn_file_actions_addclosefrom_np(&actions, 5);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  // Blocked and ignored signals pass through exec, so the child gets an empty mask and default
  // handling of these two.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Group 0 means a new group whose id is the child's pid, which killpg relies on later.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_texts = line.argv;
  std::vector<std::string> env_texts = ChildEnvironment(line);
  auto argv = Pointers(argv_texts);
  auto envp = Pointers(env_texts);
  pid_t pid = -1;
  // posix_spawn returns the error number itself, hence strerror(rc) and not errno.
  const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    return zb::MakeError(zb::ErrorKind::kUnavailable, msg::SpawnFailed(line.argv[0], std::strerror(rc)));
  }
  return std::unique_ptr<BrowserProcess>(
      new BrowserProcess(pid, std::move(commands->second), std::move(events->first)));
}

BrowserProcess::~BrowserProcess() {
  KillGroup();
  WaitExit();
  AwaitGroupGone();
}

// The first caller blocks in waitpid with the lock released; the others sleep until it has stored
// the status. Later calls return the stored value.
int BrowserProcess::WaitExit() {
  std::unique_lock lock(mu_);
  while (!status_) {
    if (reaping_) {
      exited_cv_.wait(lock);
      continue;
    }
    reaping_ = true;
    lock.unlock();
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    lock.lock();
    reaping_ = false;
    // A failed waitpid is recorded as exit code 255, so that no waiter is left waiting.
    status_ = r == pid_ ? status : (W_EXITCODE(255, 0));
    exited_cv_.notify_all();
  }
  return *status_;
}

// Returns the status, or none if the browser is still running after `ms` milliseconds.
std::optional<int> BrowserProcess::WaitExitFor(int ms) {
  // A helper thread may already block in waitpid; polling with WNOHANG here would race it, so
  // wait on its result instead when it does.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock lock(mu_);
  while (!status_) {
    if (reaping_) {
      if (exited_cv_.wait_until(lock, until) == std::cv_status::timeout) return status_;
      continue;
    }
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = status;
      exited_cv_.notify_all();
      break;
    }
    if (r < 0 && errno != EINTR) {
      status_ = W_EXITCODE(255, 0);
      break;
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    // Sleeping on the condition variable releases the lock, so another thread can take over the
    // reaping between polls.
    exited_cv_.wait_for(lock, std::chrono::milliseconds(5));
  }
  return status_;
}

void BrowserProcess::KillGroup() { ::killpg(pid_, SIGKILL); }

void BrowserProcess::AwaitGroupGone() {
  // A killed member lingers until the process that inherited it reaps it; a zombie holds nothing,
  // so only live members count.
  for (int i = 0; i < 400 && !ListGroup(pid_).empty(); ++i) {
    ::killpg(pid_, SIGKILL);
    // The group is killed again in each round, which also catches members that appeared since the
    // last one. The loop ends after 400 rounds, about 2 s, even if members remain.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace zplatform::browser

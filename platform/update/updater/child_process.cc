#include "platform/update/updater/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/update/updater/messages.h"
#include "platform/wait/unique_fd.h"

extern char** environ;

namespace zupdater {
namespace {

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
};

// Standard input from /dev/null, 1 and 2 kept, nothing else: the lock and the host's pidfd
// must not reach the child.
void ChildDescriptors(FileActions& files) {
  posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&files.actions, 3);
}

// glibc's posix_spawn reports a failed exec as its own error, which is what "cannot be started"
// means here.
zb::Result<pid_t> Spawn(const std::filesystem::path& exe, const std::vector<std::string>& args,
                        bool new_session) {
  FileActions files;
  ChildDescriptors(files);
  SpawnAttr attr;
  // The updater blocks no signals and ignores none, but its own parent may have: the child
  // starts with the defaults either way.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr.attr, &none);
  posix_spawnattr_setsigdefault(&attr.attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr.attr, flags);

  const std::string path = exe.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, path.c_str(), &files.actions, &attr.attr, argv.data(), environ);
  if (error != 0) {
    return zb::MakeError(zb::ErrorKind::kIo, msg::CannotStart(path, std::strerror(error)));
  }
  return pid;
}

int WaitPid(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

zb::Status RunHook(const std::filesystem::path& exe, const std::vector<std::string>& args,
                   std::chrono::milliseconds limit) {
  pid_t pid = -1;
  TRY_ASSIGN(pid, Spawn(exe, args, /*new_session=*/false));
  zplatform::wait::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  bool ended = true;
  if (pidfd.valid()) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd entry{pidfd.get(), POLLIN, 0};
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ended = false;
        break;
      }
      const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
      if (ready > 0) break;
      if (ready < 0 && errno != EINTR) break;  // fall back to the blocking wait
    }
  }
  if (!ended) ::kill(pid, SIGKILL);
  const int status = WaitPid(pid);
  const std::string path = exe.string();
  if (!ended) {
    return zb::MakeError(zb::ErrorKind::kUnavailable,
                         msg::HookTimeout(path, static_cast<int>(limit.count() / 1000)));
  }
  if (WIFSIGNALED(status)) {
    return zb::MakeError(zb::ErrorKind::kUnavailable, msg::HookSignal(path, WTERMSIG(status)));
  }
  if (WEXITSTATUS(status) != 0) {
    return zb::MakeError(zb::ErrorKind::kUnavailable, msg::HookExit(path, WEXITSTATUS(status)));
  }
  return zb::Ok();
}

zb::Status StartDetached(const std::filesystem::path& exe) {
  pid_t pid = -1;
  TRY_ASSIGN(pid, Spawn(exe, {}, /*new_session=*/true));
  // The updater ends right after this; the started program is then the init process's child.
  (void)pid;
  return zb::Ok();
}

}  // namespace zupdater

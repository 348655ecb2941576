/*
 * Hands a downloaded package to the updater when the host ends, and answers the updater's hook
 * calls when the host starts. UpdateApplyOnExit collects the process's state, update_apply_on_exit
 * turns it into an UpdaterLaunch, and SpawnUpdater starts the program with a fixed descriptor
 * layout: 0 reads /dev/null, 1 and 2 are the output, 3 is a pidfd of the host. The host does not
 * wait for the updater; the pidfd lets the updater wait for the host.
 */
#include "host/src/product/update_apply.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "host/src/presentation/cross_adapter.h"
#include "host/src/process/executable_path.h"
#include "host/src/process/stderr_writer.h"
#include "host/src/product/messages.h"
#include "host/src/product/stderr_capture.h"
#include "host/src/product/update_state.h"
#include "platform/update/installation.h"
#include "platform/update/validation.h"
#include "platform/wait/unique_fd.h"

extern char** environ;

namespace zantrel_host {
namespace {

using zplatform::wait::UniqueFd;

// Used twice, and both must agree: as the number in the `--wait-fd` argument and as the place the
// pidfd takes in the child.
constexpr int kWaitFd = 3;

// Takes the error as a number because posix_spawn returns it, while the pidfd call leaves it in
// errno.
zb::Error SpawnError(const std::filesystem::path& updater, int error) {
  return zb::MakeError(zb::ErrorKind::kUnavailable,
                       msg::UpdaterCannotStart(updater.string(), std::strerror(error)));
}

// A descriptor at 3 or above, so that placing 0 to 3 in the child never overwrites it first.
UniqueFd AboveStandard(UniqueFd fd) {
  // A descriptor at 3 moves too, to 4 or higher, so that the later dup2 onto 3 makes a new one
  // without close-on-exec.
  if (!fd.valid() || fd.get() > kWaitFd) return fd;
  return UniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, kWaitFd + 1));
}

}  // namespace

void run_update_hooks(const std::vector<std::string>& args) {
  if (args.size() != 3 || args[0] != "--update-hook" || !zupdate::IsValidVersion(args[2])) return;
  const std::string_view hook = args[1];
  if (hook == "installed" || hook == "updated") {
    SetGpuPreference(true);
  } else if (hook == "uninstall") {
    SetGpuPreference(false);
  } else if (hook != "obsolete") {
    // An unknown hook name counts as an ordinary command line, while `obsolete` changes nothing
    // but still ends the process below.
    return;
  }
  // _Exit skips exit handlers and static destructors, so nothing registered for a normal end runs
  // after a hook.
  std::_Exit(0);
}

std::vector<std::string> UpdaterArguments(const UpdaterLaunch& launch) {
  std::vector<std::string> args = {"--root",   launch.root.string(), "--package",
                                   launch.package.string(), "--exe", launch.exe_name,
                                   "--wait-fd", std::to_string(kWaitFd)};
  if (launch.restart) args.emplace_back("--restart");
  return args;
}

zb::Status SpawnUpdater(const UpdaterLaunch& launch) {
  UniqueFd pidfd = AboveStandard(UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0))));
  if (!pidfd.valid()) return SpawnError(launch.updater, errno);
  // A host started without a stderr has none to pass on.
  int err = launch.stderr_fd;
  if (err >= 0 && ::fcntl(err, F_GETFD) < 0) err = -1;
  UniqueFd err_copy;
  // A stderr at 0 would be replaced by /dev/null, the first file action, before it is copied to 1
  // and 2, so low descriptors are duplicated to 4 or higher first. Fd 2 may stay, because it is
  // copied to 1 before anything touches it. If the duplicate fails, `err` becomes -1 and the
  // output goes to /dev/null.
  if (err >= 0 && err <= kWaitFd && err != STDERR_FILENO) {
    err_copy = UniqueFd(::fcntl(err, F_DUPFD_CLOEXEC, kWaitFd + 1));
    err = err_copy.get();
  }

  // The child carries these actions out in the order they are added, so each source must still be
  // intact when its turn comes.
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  if (err >= 0) {
    posix_spawn_file_actions_adddup2(&files, err, 1);
    posix_spawn_file_actions_adddup2(&files, err, 2);
  } else {
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&files, pidfd.get(), kWaitFd);
  // Comes last because it also closes the child's copies of the descriptors moved above 3, which
  // the dup2 actions still need.
  posix_spawn_file_actions_addclosefrom_np(&files, kWaitFd + 1);

  // Its own session: the updater outlives the host and must not get the terminal's hang-up or
  // the host's process-group signals. Signal dispositions start at the defaults (the host
  // ignores SIGPIPE).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // A signal mask survives exec, so a signal blocked in the calling thread would otherwise stay
  // blocked in the updater.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Without its flag, posix_spawn ignores the mask or the defaults set above.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);

  // argv holds pointers into `path` and `args`, so both must live, unchanged, until posix_spawn
  // returns.
  const std::string path = launch.updater.string();
  std::vector<std::string> args = UpdaterArguments(launch);
  std::vector<char*> argv = {const_cast<char*>(path.c_str())};
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, path.c_str(), &files, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&files);
  if (error != 0) return SpawnError(launch.updater, error);
  return zb::Ok();
}

std::optional<std::string> update_apply_on_exit(const std::optional<zupdate::Release>& package,
                                                const std::optional<std::filesystem::path>& exe,
                                                bool restart, int stderr_fd) {
  if (!package || !exe) return std::nullopt;
  // Running outside an installation is an ordinary case here: the lookup's error is dropped and no
  // line is printed.
  auto installation = zupdate::FindInstallation(*exe);
  if (!installation.ok()) return std::nullopt;
  UpdaterLaunch launch;
  launch.updater = installation->updater;
  launch.root = installation->root;
  launch.package = installation->packages_dir / package->full.file;
  launch.exe_name = installation->exe_name;
  launch.restart = restart;
  launch.stderr_fd = stderr_fd;
  const auto started = SpawnUpdater(launch);
  if (!started.ok()) return msg::UpdateApplyFailed(package->version, started.error().message);
  return msg::UpdateAppliesAfterExit(package->version, launch.updater.filename().string(), restart);
}

void UpdateApplyOnExit() {
  const auto package = UpdateDownloadedPackage();
  if (!package) return;
  const auto line =
      update_apply_on_exit(package, ExecutablePath(), UpdateRestartRequested(), ChildStderrFd());
  if (line) WriteStderrLine(*line);
}

}  // namespace zantrel_host

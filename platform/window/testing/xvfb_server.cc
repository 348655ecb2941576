#include "platform/window/testing/xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace zplatform::window::testing {

namespace {

// Generous: a loaded machine may take a while to start a server.
constexpr int kStartTimeoutMs = 60'000;

zb::Error Fail(const std::string& what) {
  return zb::MakeError(zb::ErrorKind::kUnavailable, what + ": " + std::strerror(errno));
}

std::vector<char*> Argv(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Spawns `args` with stdout going to `stdout_fd` (or /dev/null when -1) and stderr discarded.
pid_t Spawn(const std::vector<std::string>& args, int stdout_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  auto argv = Argv(args);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int WaitExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool XvfbServer::Available() {
  const char* path = std::getenv("PATH");
  std::string rest = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= rest.size()) {
    const size_t end = rest.find(':', start);
    const std::string dir = rest.substr(start, end == std::string::npos ? end : end - start);
    if (!dir.empty() && access((dir + "/Xvfb").c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

zb::Result<std::unique_ptr<XvfbServer>> XvfbServer::Start(int width, int height) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Fail("pipe");
  // The write end must survive exec: Xvfb writes the display number into it when ready.
  const int child_fd = fcntl(fds[1], F_DUPFD, 3);
  close(fds[1]);
  if (child_fd < 0) {
    close(fds[0]);
    return Fail("dup");
  }
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // No auto-repeat (-r): a key that a loaded machine holds down between xdotool's press and
  // release for longer than the repeat delay would otherwise arrive as several presses. No reset
  // when the last client leaves (-noreset): what a test set on the root window (the desktop's
  // resources) stays for the clients it starts next.
  const pid_t pid = Spawn({"Xvfb", "-displayfd", std::to_string(child_fd), "-screen", "0", screen,
                           "-nolisten", "tcp", "-r", "-noreset"},
                          -1);
  close(child_fd);
  if (pid < 0) {
    close(fds[0]);
    return Fail("starting Xvfb");
  }

  std::string number;
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  while (number.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        give_up - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[32];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  const size_t newline = number.find('\n');
  if (newline == std::string::npos || newline == 0) {
    kill(pid, SIGKILL);
    WaitExit(pid);
    return zb::MakeError(zb::ErrorKind::kUnavailable, "Xvfb did not report a display number");
  }
  return std::unique_ptr<XvfbServer>(new XvfbServer(pid, ":" + number.substr(0, newline)));
}

XvfbServer::~XvfbServer() {
  kill(pid_, SIGTERM);
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  WaitExit(pid_);
}

int RunTool(const std::vector<std::string>& args) {
  const pid_t pid = Spawn(args, -1);
  if (pid < 0) return -1;
  return WaitExit(pid);
}

zb::Result<std::string> RunToolOutput(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Fail("pipe");
  const pid_t pid = Spawn(args, fds[1]);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return Fail("starting " + args.front());
  }
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (WaitExit(pid) != 0) {
    return zb::MakeError(zb::ErrorKind::kUnavailable, args.front() + " failed");
  }
  return out;
}

}  // namespace zplatform::window::testing

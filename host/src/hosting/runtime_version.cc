/*
 * Asks a browser program for its version by running it with --version. WebView2RuntimeVersion
 * spawns it with its output on a pipe, reads to the end, reaps it and checks the exit code, then
 * leaves the text to VersionFromOutput. The failures it checks for all give none, without saying
 * which one it was.
 */
#include "host/src/hosting/runtime_version.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace zantrel_host {

std::optional<std::string> VersionFromOutput(std::string_view output) {
  constexpr std::string_view kName = "Chromium ";
  const size_t at = output.find(kName);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = output.substr(at + kName.size());
  // Without a separator, end is npos and substr takes the rest, so "Chromium 1.2" gives "1.2".
  const size_t end = rest.find_first_of(" \t\r\n");
  const std::string_view word = rest.substr(0, end);
  if (word.empty()) return std::nullopt;
  return std::string(word);
}

std::optional<std::string> WebView2RuntimeVersion(std::string_view executable) {
  int fds[2];
  // Both ends close on exec. The copy that dup2 puts on the child's descriptor 1 does not inherit
  // that flag, so it stays open as its output.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::string program(executable);
  std::string flag = "--version";
  char* argv[] = {program.data(), flag.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return std::nullopt;
  }
  std::string output;
  char buf[4096];
  // End of file comes only when no write end is open, which is why the parent closed its own
  // above.
  while (true) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Past the limit the data is read but dropped, so a talkative child does not block on a full
    // pipe.
    if (output.size() < 65536) output.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return VersionFromOutput(output);
}

}  // namespace zantrel_host

// Runs of the built host for the end-to-end tests: the host started with its stderr read line by
// line as it comes, waited for up to a deadline (then killed with everything below it), and the
// live processes of the machine, to check that none of a run's browser outlived it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace zantrel_host::host_run_testing {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

// Every live process: its parent and its command line (arguments joined by blanks).
struct ProcessInfo {
  pid_t parent = 0;
  std::string cmdline;
};
inline std::map<pid_t, ProcessInfo> Processes() {
  std::map<pid_t, ProcessInfo> all;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    ProcessInfo info;
    std::ifstream status(entry.path() / "status");
    bool zombie = false;
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("PPid:")) info.parent = std::stoi(line.substr(5));
      if (line.starts_with("State:")) zombie = line.find('Z') != std::string::npos;
    }
    if (zombie) continue;  // holds nothing
    info.cmdline = ReadFile(entry.path() / "cmdline");
    for (char& c : info.cmdline) c = c == '\0' ? ' ' : c;
    all[std::stoi(name)] = std::move(info);
  }
  return all;
}

// The live descendants of `root` whose command line holds `needle` (all of them for "").
inline std::vector<pid_t> Descendants(pid_t root, std::string_view needle = "") {
  std::map<pid_t, ProcessInfo> all = Processes();
  std::vector<pid_t> found;
  for (const auto& [pid, info] : all) {
    bool below = false;
    for (pid_t up = info.parent; up > 1 && !below; up = all.contains(up) ? all[up].parent : 0) {
      below = up == root;
    }
    if (below && info.cmdline.find(needle) != std::string::npos) found.push_back(pid);
  }
  return found;
}

// Live processes anywhere whose command line names `needle`.
inline std::vector<pid_t> ProcessesNaming(const std::string& needle) {
  std::vector<pid_t> found;
  for (const auto& [pid, info] : Processes()) {
    if (info.cmdline.find(needle) != std::string::npos) found.push_back(pid);
  }
  return found;
}

struct HostRun {
  int exit_code = -1;  // -1 when the process did not exit normally
  int signal = 0;
  bool timed_out = false;
  std::string out;
  std::vector<std::string> lines;  // stderr split at line feeds
  std::string err() const {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }
  int Count(std::string_view prefix) const {
    int n = 0;
    for (const std::string& line : lines) n += line.starts_with(prefix) ? 1 : 0;
    return n;
  }
};

struct SpawnSpec {
  std::vector<std::string> argv;  // the executable first
  // Set on top of this process's environment, from which every ZANTREL_ variable is dropped.
  std::map<std::string, std::string> env;
  fs::path cwd;
  fs::path out_file;  // the run's stdout
  // Sees each stderr line as it comes, with the host's pid.
  std::function<void(const std::string&, pid_t)> on_line;
  std::chrono::seconds deadline{240};
};

// Starts the run and waits for its end, at most the deadline: a run still going then is killed
// with everything below it and marked timed out.
inline HostRun RunHostProcess(SpawnSpec spec) {
  HostRun run;
  std::vector<char*> argv;
  for (std::string& a : spec.argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view var(*e);
    if (var.starts_with("ZANTREL_") || spec.env.contains(std::string(var.substr(0, var.find('='))))) {
      continue;
    }
    env.emplace_back(var);
  }
  env.emplace_back("ZANTREL_CROSS=0");
  for (const auto& [name, value] : spec.env) env.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return run;
  }
  const fs::path& out_file = spec.out_file;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, spec.cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(err_pipe[0]);
    ADD_FAILURE() << "spawn " << argv[0] << ": " << std::strerror(rc);
    return run;
  }
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  const int err_fd = err_pipe[0];
  ::fcntl(err_fd, F_SETFL, ::fcntl(err_fd, F_GETFL) | O_NONBLOCK);

  std::string pending;
  // Reads what the pipe holds now; false at its end.
  const auto read_lines = [&] {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(err_fd, buf, sizeof buf);
      if (n == 0) return false;
      if (n < 0) return errno == EINTR || errno == EAGAIN;
      pending.append(buf, static_cast<size_t>(n));
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        run.lines.push_back(pending.substr(0, nl));
        pending.erase(0, nl + 1);
        if (spec.on_line) spec.on_line(run.lines.back(), pid);
      }
    }
  };
  // The host's end, not the pipe's, ends the wait: a process that kept the pipe open past the
  // host (none should) must not hang the test.
  const auto deadline = std::chrono::steady_clock::now() + spec.deadline;
  bool exited = false, pipe_open = true;
  while (!exited) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fds[2] = {{pidfd, POLLIN, 0}, {pipe_open ? err_fd : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    if (fds[1].revents != 0) pipe_open = read_lines();
    exited = fds[0].revents != 0;
  }
  if (!exited) {
    run.timed_out = true;
    for (pid_t child : Descendants(pid)) ::kill(child, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  if (pipe_open) read_lines();
  if (!pending.empty()) run.lines.push_back(pending);
  ::close(err_fd);
  ::close(pidfd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.out = ReadFile(out_file);
  return run;
}

}  // namespace zantrel_host::host_run_testing

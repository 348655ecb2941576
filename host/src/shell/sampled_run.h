// For benchmarks that time a script inside a host process: runs the host with its stderr on a
// pipe, and at each line the script writes there starting with "bench: " reads the child's
// process CPU clock (every thread of it, in nanoseconds). The script marks the edges of what it
// measures and then waits on a timer, so the reading falls while it is idle.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace zantrel_host::bench {

struct SampledRun {
  int status = -1;    // as waitpid gives it
  std::string other;  // the stderr lines that were not marks
};

// `on_mark(text after "bench: ", cpu_ns)`. The child runs headless and without the stand-ins'
// call log, whatever this process's environment says.
inline SampledRun RunSampled(std::vector<std::string> argv,
                             const std::function<void(std::string_view, uint64_t)>& on_mark) {
  SampledRun run;
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with("DISPLAY=") || entry.starts_with("ZANTREL_STANDIN_LOG=")) continue;
    env.emplace_back(entry);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    return run;
  }
  clockid_t clock = 0;
  const bool have_clock = ::clock_getcpuclockid(pid, &clock) == 0;
  const auto cpu_ns = [&]() -> uint64_t {
    timespec ts{};
    if (!have_clock || ::clock_gettime(clock, &ts) != 0) return 0;
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
  };

  std::string pending;
  char chunk[4096];
  while (true) {
    const ssize_t n = ::read(fds[0], chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(chunk, static_cast<size_t>(n));
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      constexpr std::string_view kMark = "bench: ";
      if (line.starts_with(kMark)) {
        on_mark(std::string_view(line).substr(kMark.size()), cpu_ns());
      } else {
        run.other += line + "\n";
      }
    }
  }
  ::close(fds[0]);
  ::waitpid(pid, &run.status, 0);
  return run;
}

// This process's CPU time, every thread, in nanoseconds.
inline uint64_t ProcessCpuNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace zantrel_host::bench

// Script runs of a built host for the self-update tests: the host started on a script of the
// test's with its stdout and stderr in files (a program the host starts, such as the updater,
// writes to the same stderr file after the host has ended), and waited for at most two minutes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace zantrel_host::script_runs {

inline std::string ReadWholeFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ScriptRun {
  int exit_code = -1;  // -1: did not exit normally
  std::string out;
  std::string err;                   // as the host left it
  std::filesystem::path err_file;    // where later writers append
};

// Runs `exe` on `script` (written to `dir`/game.js) at 320x200, with the test's environment less
// DISPLAY, proxies and ZANTREL_ settings, plus `vars`; killed after two minutes.
inline ScriptRun RunScript(const std::filesystem::path& exe, const std::filesystem::path& dir,
                           std::string_view script,
                           const std::map<std::string, std::string>& vars) {
  using namespace std::chrono_literals;
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "game.js") << script;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view var(*e);
    if (var.starts_with("DISPLAY=") || var.starts_with("ZANTREL_") ||
        var.find("_proxy=") != std::string_view::npos ||
        var.find("_PROXY=") != std::string_view::npos) {
      continue;
    }
    env.emplace_back(var);
  }
  for (const auto& [name, value] : vars) env.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {exe.string(), (dir / "game.js").string(), "--size", "320x200"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  ScriptRun run;
  run.err_file = dir / "err.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (dir / "out.txt").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, run.err_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0);
  if (spawned != 0) return run;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "the run did not end";
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  run.out = ReadWholeFile(dir / "out.txt");
  run.err = ReadWholeFile(run.err_file);
  return run;
}

}  // namespace zantrel_host::script_runs

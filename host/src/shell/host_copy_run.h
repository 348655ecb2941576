// Runs zantrel-host from a copy in a temporary folder of its own, so its crash folder (the
// "crashes" folder beside the executable) belongs to the test. For the crash-test runs.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace zantrel_host::testing_host {

struct Ending {
  bool exited = false;
  int exit_code = -1;
  int signal = 0;
  std::string err;  // the run's stderr
  std::string out;  // the run's stdout
};

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class HostCopy {
 public:
  explicit HostCopy(const std::string& name) {
    namespace fs = std::filesystem;
    dir_ = fs::temp_directory_path() / ("zantrel_host_copy_" + name + "_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // A hard link is a copy as far as the process can tell (its path, its folder) and costs
    // nothing; another file system needs a real copy.
    std::error_code error;
    fs::create_hard_link(ZANTREL_HOST_EXE, exe(), error);
    if (error) fs::copy_file(ZANTREL_HOST_EXE, exe());
  }
  ~HostCopy() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::filesystem::path dir() const { return dir_; }
  std::filesystem::path exe() const { return dir_ / "zantrel-host"; }
  std::filesystem::path crash_folder() const { return dir_ / "crashes"; }

  // Runs the copy headless (no DISPLAY), without the test's ZANTREL_ and KESTRINE_ settings,
  // and waits for its end.
  Ending Run(std::vector<std::string> args) const {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view var(*e);
      if (var.starts_with("DISPLAY=") || var.starts_with("ZANTREL_") || var.starts_with("KESTRINE_")) continue;
      env.emplace_back(var);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    args.insert(args.begin(), exe().string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const std::filesystem::path err_path = dir_ / "stderr";
    const std::filesystem::path out_path = dir_ / "stdout";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    Ending ending;
    EXPECT_EQ(spawned, 0);
    if (spawned != 0) return ending;
    int status = 0;
    ::waitpid(pid, &status, 0);
    ending.exited = WIFEXITED(status);
    if (ending.exited) ending.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) ending.signal = WTERMSIG(status);
    ending.err = ReadFile(err_path);
    ending.out = ReadFile(out_path);
    return ending;
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace zantrel_host::testing_host

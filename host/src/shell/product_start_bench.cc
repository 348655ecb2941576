// Start-up of zantrel-host running an empty script with the Vulkan driver (the adapter probe
// makes an instance, an adapter and a device) against no Vulkan driver at all (the probe fails at
// once), in alternated runs so that the machine's load falls on both alike. Prints both medians,
// the difference and the ratio against the target of 1.8x.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kRuns = 15;
constexpr double kTarget = 1.8;

// Wall time of one run in milliseconds; negative when it failed to start.
double TimedRun(const std::string& script, bool driver, const std::string& none) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view var(*e);
    if (var.starts_with("ZANTREL_")) continue;
    if (!driver && (var.starts_with("VK_DRIVER_FILES=") || var.starts_with("VK_ICD_FILENAMES="))) {
      continue;
    }
    env.emplace_back(var);
  }
  if (!driver) {
    env.push_back("VK_DRIVER_FILES=" + none);
    env.push_back("VK_ICD_FILENAMES=" + none);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = ZANTREL_HOST_EXE;
  std::string arg = script;
  char* argv[] = {exe.data(), arg.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("zantrel_start_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string script = (dir / "empty.js").string();
  std::ofstream(script).flush();
  const std::string none = (dir / "no-such-driver.json").string();

  TimedRun(script, true, none);  // the first run fills the page cache
  std::vector<double> with_driver, without_driver;
  for (int i = 0; i < kRuns; ++i) {
    const double a = TimedRun(script, true, none);
    const double b = TimedRun(script, false, none);
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "cannot start %s\n", ZANTREL_HOST_EXE);
      return 1;
    }
    with_driver.push_back(a);
    without_driver.push_back(b);
  }
  fs::remove_all(dir);
  const double with = Median(with_driver);
  const double without = Median(without_driver);
  const double ratio = with / without;
  std::printf("empty script start-up, median of %d alternated runs\n", kRuns);
  std::printf("  with the Vulkan driver (probe: instance, adapter, device): %.1f ms\n", with);
  std::printf("  without a Vulkan driver (probe fails at once):             %.1f ms\n", without);
  std::printf("  difference %.1f ms, ratio %.2fx (target within %.1fx): %s\n", with - without,
              ratio, kTarget, ratio <= kTarget ? "met" : "MISSED");
  return 0;
}

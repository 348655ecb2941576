// Whole-process wall time of a script that requests an adapter and a device and exits, against
// a C++ program doing the same through the WebGPU library, on lavapipe without a display. The
// two alternate, and the medians are compared (target: the script within 1.5x).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

double RunSeconds(const std::vector<std::string>& argv) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", argv[0].c_str(), status);
    std::exit(1);
  }
  return seconds;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  setenv("VK_DRIVER_FILES", ZANTREL_DEPS_DIR "/lavapipe/lvp_icd.json", 1);
  setenv("LD_LIBRARY_PATH", ZANTREL_DEPS_DIR "/lavapipe/usr/lib/x86_64-linux-gnu", 1);
  if (getenv("XDG_RUNTIME_DIR") == nullptr) setenv("XDG_RUNTIME_DIR", "/tmp", 1);
  unsetenv("DISPLAY");
  const std::string script = "/tmp/zantrel_device_request_bench.js";
  std::ofstream(script) << "const adapter = await navigator.gpu.requestAdapter();\n"
                           "if (!adapter) throw new Error('no adapter');\n"
                           "await adapter.requestDevice();\n";
  // The host's own start-up (the engine, the bootstrap, the window) with nothing to run, to
  // tell it apart from the requests.
  const std::string empty = "/tmp/zantrel_device_request_bench_empty.js";
  std::ofstream(empty) << "\n";
  constexpr int kRounds = 10;
  std::vector<double> host, native, start;
  for (int i = 0; i < kRounds; ++i) {
    host.push_back(RunSeconds({ZANTREL_HOST_EXE, "--backend", "vulkan", script}));
    native.push_back(RunSeconds({DEVICE_REQUEST_NATIVE_EXE}));
    start.push_back(RunSeconds({ZANTREL_HOST_EXE, "--backend", "vulkan", empty}));
  }
  const double h = Median(host), n = Median(native), e = Median(start);
  std::printf("device request, whole process, lavapipe headless, median of %d alternated runs\n",
              kRounds);
  std::printf("  script:  %8.1f ms\n  C++:     %8.1f ms\n", h * 1e3, n * 1e3);
  std::printf("device request vs C++: %.2fx (target at most 1.5x): %s\n", h / n,
              h / n <= 1.5 ? "met" : "MISSED");
  std::printf("  host start-up with an empty script: %.1f ms; the requests alone: %.1f ms "
              "(%.2fx the C++ program's whole run)\n",
              e * 1e3, (h - e) * 1e3, (h - e) / n);
  if (h / n > 1.5) {
    std::printf("  what stays: the host's own start-up before the first statement (loading libnode "
                "and the few libraries linked beside it, SDL2 and libcurl being opened only when "
                "used; the engine; and, the largest part, the start's adapter probe, which loads "
                "the driver and makes and releases a device of its own before the script's) is "
                "%.0f%% of the script's run; the script's requests reuse the probe's instance, "
                "so they add only the device\n",
                100.0 * e / h);
  }
  return 0;
}

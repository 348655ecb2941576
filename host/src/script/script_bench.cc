// Script mode's costs, in one run:
//  (a) start-up to exit of a one-line script: zantrel-host (headless) against node running the
//      same file; the ratio is "n/a" without node on the PATH; and, in runs of their own, the
//      time from the exec to the script's first statement and to its first adapter;
//  (b) a host op with a fast entry called from optimised script code, in ns per call, against the
//      same op registered without its fast entry.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <v8-function.h>
#include <v8-primitive.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/src/script/host_ops.h"
#include "host/src/script/script_runtime_extensions.h"
#include "platform/window/fake/fake_event_loop.h"
#include "runtime/runtime.h"
#include "runtime/test_support.h"

extern char** environ;

namespace zantrel_host {
namespace {

namespace fs = std::filesystem;

// ---- (a) start-up ---------------------------------------------------------------------------

constexpr int kStartRuns = 15;

// The program on the PATH, if any.
std::optional<std::string> FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string dirs(path);
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return std::nullopt;
}

// Wall time of one run from spawn to exit, in ms; none when it did not exit with 0. With `out`,
// the run's standard output is read into it, with `err` its standard error; `extra_env` entries
// ("NAME=value") are added to the environment.
std::optional<double> TimeRun(std::vector<std::string> argv, std::string* out = nullptr,
                              std::string* err = nullptr,
                              const std::vector<std::string>& extra_env = {},
                              int64_t* spawned_ns = nullptr) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with("DISPLAY=")) continue;  // headless, as in CI
    env.emplace_back(*e);
  }
  for (const std::string& extra : extra_env) env.push_back(extra);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // One pipe at most: the run's output (stdout or stderr) is small enough for the pipe's buffer
  // until it is read after the spawn.
  std::string* captured = out != nullptr ? out : err;
  int pipe_fds[2] = {-1, -1};
  if (captured != nullptr && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out != nullptr) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (out == nullptr && err != nullptr) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  const auto start = std::chrono::steady_clock::now();
  if (spawned_ns != nullptr) {
    *spawned_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch())
                      .count();
  }
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (captured != nullptr) {
    ::close(pipe_fds[1]);
    char chunk[256];
    ssize_t got = 0;
    while (rc == 0 && (got = ::read(pipe_fds[0], chunk, sizeof(chunk))) > 0) {
      captured->append(chunk, static_cast<size_t>(got));
    }
    ::close(pipe_fds[0]);
  }
  if (rc != 0) return std::nullopt;
  int status = 0;
  ::waitpid(pid, &status, 0);
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double Median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

double EpochMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The script of the first-statement runs: the clock at its first statement and once its first
// adapter request settled, in ms since the epoch, on one line.
constexpr std::string_view kFirstStatementScript =
    "const first = Date.now();\n"
    "const adapter = await navigator.gpu.requestAdapter();\n"
    "console.log(`${first} ${Date.now()} ${adapter ? 1 : 0}`);\n";

// Exec to the script's first statement and to its first adapter (the host's default back end),
// medians over runs of their own.
void ReportFirstStatement() {
  const fs::path script =
      fs::temp_directory_path() / ("zantrel_bench_first_" + std::to_string(::getpid()) + ".js");
  std::ofstream(script) << kFirstStatementScript;
  std::vector<double> to_first, to_adapter;
  for (int i = 0; i < kStartRuns; ++i) {
    std::string out;
    const double spawned = EpochMs();
    if (!TimeRun({ZANTREL_HOST_EXE, script.string()}, &out)) continue;
    double first = 0, adapter = 0;
    int found = 0;
    if (std::sscanf(out.c_str(), "%lf %lf %d", &first, &adapter, &found) != 3 || found != 1) {
      continue;
    }
    to_first.push_back(first - spawned);
    to_adapter.push_back(adapter - spawned);
  }
  fs::remove(script);
  if (to_first.empty()) {
    std::printf("  exec to first statement: n/a (no run reached an adapter)\n");
    return;
  }
  std::printf("  exec to first statement %.1f ms, to first adapter %.1f ms (median of %zu runs; "
              "the clock has 1 ms steps)\n",
              Median(to_first), Median(to_adapter), to_first.size());
}

// Where the start-up of a one-line script goes, from the host's start-up marks (its debug log)
// against the spawn: medians over runs of their own. A phase runs from one mark to the next;
// none as `from` is the spawn, none as `to` the exit.
struct Phase {
  const char* label;
  const char* from;
  const char* to;
};
constexpr Phase kPhases[] = {
    {"loading: shared libraries mapped, relocated, initialised", nullptr, "loaded"},
    {"static initialisation of the executable", "loaded", "main"},
    {"options and product services", "main", "v8 start"},
    {"V8 start", "v8 start", "v8 started"},
    {"runtime and binding modules (isolate, context, evaluated)", "v8 started",
     "runtime prepared"},
    {"adapter probe (its own thread, beside the runtime)", "probe", "probe done"},
    {"  of it the driver loaded and the adapter found", "probe", "probe adapter"},
    {"product start (the wait for the probe, crash reporter)", "product start", "product started"},
    {"window and own swapchain", "product started", "window"},
    {"bootstrap()", "runtime built", "bootstrap called"},
    {"main module loaded and evaluated", "bootstrap called", "main module evaluated"},
    {"first frame, teardown and exit", "main module evaluated", nullptr},
};

// The marks of one run's debug log, in ms since the spawn.
std::map<std::string, double> ReadMarks(const std::string& err, int64_t spawned_ns) {
  std::map<std::string, double> marks;
  const std::string head = "start-up marks (ms, monotonic clock): ";
  const size_t at = err.find(head);
  if (at == std::string::npos) return marks;
  const size_t end = err.find('\n', at);
  std::string_view rest(err.data() + at + head.size(),
                        (end == std::string::npos ? err.size() : end) - at - head.size());
  while (!rest.empty()) {
    const size_t comma = rest.find(", ");
    const std::string_view item = rest.substr(0, comma);
    const size_t space = item.rfind(' ');
    if (space != std::string_view::npos) {
      marks[std::string(item.substr(0, space))] =
          std::strtod(std::string(item.substr(space + 1)).c_str(), nullptr) -
          static_cast<double>(spawned_ns) / 1e6;
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 2);
  }
  return marks;
}

// The median of each phase, by label; a phase no run reached is missing.
using Breakdown = std::map<std::string, double>;

Breakdown ReportBreakdown(const fs::path& script) {
  std::map<const Phase*, std::vector<double>> spans;
  for (int i = 0; i < kStartRuns; ++i) {
    std::string err;
    int64_t spawned_ns = 0;
    const auto ms = TimeRun({ZANTREL_HOST_EXE, script.string()}, nullptr, &err,
                            {"ZANTREL_LOG=debug"}, &spawned_ns);
    if (!ms) continue;
    const std::map<std::string, double> marks = ReadMarks(err, spawned_ns);
    for (const Phase& phase : kPhases) {
      const double from = phase.from == nullptr ? 0.0 : marks.count(phase.from) != 0
                                                           ? marks.at(phase.from) : -1;
      const double to = phase.to == nullptr ? *ms : marks.count(phase.to) != 0
                                                        ? marks.at(phase.to) : -1;
      if (from >= 0 && to >= 0) spans[&phase].push_back(to - from);
    }
  }
  std::printf("  where the host's start-up goes (median of %d runs, ms):\n", kStartRuns);
  Breakdown medians;
  for (const Phase& phase : kPhases) {
    if (spans[&phase].empty()) {
      std::printf("    %-60s n/a\n", phase.label);
    } else {
      medians[phase.label] = Median(spans[&phase]);
      std::printf("    %-60s %6.1f\n", phase.label, medians[phase.label]);
    }
  }
  // The runtime is built while the probe runs: whichever is longer is what the run waits for.
  const auto runtime = medians.find(kPhases[4].label);
  const auto probe = medians.find(kPhases[5].label);
  if (runtime != medians.end() && probe != medians.end()) {
    if (runtime->second < probe->second) {
      std::printf("  the runtime and its modules end %.1f ms before the probe they run beside: a "
                  "startup snapshot of the modules would not shorten this run\n",
                  probe->second - runtime->second);
    } else {
      std::printf("  the runtime and its modules outlast the probe by %.1f ms\n",
                  runtime->second - probe->second);
    }
  }
  return medians;
}

// The shared libraries `exe` loads before main (ldd's "name => path" lines: the dynamic loader
// and the vDSO not counted); none when ldd fails.
std::optional<int> LibrariesAtStart(const char* exe) {
  std::string out;
  if (!TimeRun({"/usr/bin/ldd", exe}, &out)) return std::nullopt;
  int count = 0;
  for (size_t at = out.find(" => "); at != std::string::npos; at = out.find(" => ", at + 1)) {
    ++count;
  }
  return count;
}

// Loading alone: programs that load libnode, or every library zantrel-host loads, and exit.
// The medians, libnode first; none when either program failed.
std::optional<std::pair<double, double>> ReportLoadingFloor(std::optional<double> node_ms) {
  std::vector<double> libnode, libraries;
  for (int i = 0; i < kStartRuns; ++i) {
    if (auto ms = TimeRun({LOADING_FLOOR_LIBNODE_EXE})) libnode.push_back(*ms);
    if (auto ms = TimeRun({LOADING_FLOOR_HOST_EXE})) libraries.push_back(*ms);
  }
  if (libnode.empty() || libraries.empty()) return std::nullopt;
  const double n = Median(libnode), h = Median(libraries);
  std::printf("  loading alone (a program that loads them and exits): libnode %.1f ms, "
              "zantrel-host's libraries %.1f ms", n, h);
  if (node_ms) std::printf(" (%.2fx and %.2fx node's whole run)", n / *node_ms, h / *node_ms);
  std::printf("\n");
  if (const auto count = LibrariesAtStart(ZANTREL_HOST_EXE)) {
    // SDL2 with its dependencies and libcurl with its own were 68 more before they were opened
    // at first use.
    std::printf("  zantrel-host loads %d libraries before main; SDL2, Xlib, Xrandr and libcurl "
                "only when a window, a question box or the update check needs them\n",
                *count);
  }
  return std::pair(n, h);
}

void ReportStartup() {
  const fs::path script =
      fs::temp_directory_path() / ("zantrel_bench_" + std::to_string(::getpid()) + ".js");
  std::ofstream(script) << "console.log(\"hello\");\n";
  const std::optional<std::string> node_exe = FindOnPath("node");
  // The two alternate, so a load that comes and goes on a shared machine weighs on both alike.
  std::vector<double> host, node;
  bool host_failed = false;
  for (int i = 0; i < kStartRuns; ++i) {
    if (auto ms = TimeRun({ZANTREL_HOST_EXE, script.string()})) {
      host.push_back(*ms);
    } else {
      host_failed = true;
    }
    if (node_exe) {
      if (auto ms = TimeRun({*node_exe, script.string()})) node.push_back(*ms);
    }
  }

  std::printf("start-up to exit of a one-line script (median of %d alternated runs):\n",
              kStartRuns);
  if (host_failed || host.empty()) {
    std::printf("  zantrel-host failed\n");
    fs::remove(script);
    return;
  }
  const double h = Median(host);
  std::printf("  zantrel-host %.1f ms\n", h);
  std::optional<double> n;
  if (node.size() == host.size()) n = Median(node);
  if (n) {
    std::printf("  node         %.1f ms\n", *n);
  } else {
    std::printf("  node         n/a\n");
  }
  ReportFirstStatement();
  const Breakdown phases = ReportBreakdown(script);
  const auto floor = ReportLoadingFloor(n);
  fs::remove(script);
  if (!n) return;
  std::printf("start-up vs node: %.2fx (target at most 0.5x): %s\n", h / *n,
              h / *n <= 0.5 ? "met" : "MISSED");
  if (h / *n <= 0.5 || !floor || !phases.count(kPhases[5].label)) return;
  // What remains, largest first: the start's adapter probe, which every run makes and no script
  // can skip (the runtime is built beside it, so it is what the run waits for), then loading
  // what the host links (node's own run is libnode plus a little).
  const double probe = phases.at(kPhases[5].label);
  const auto driver = phases.find(kPhases[6].label);
  std::printf("  what remains, measured: the start's adapter probe, %.1f ms (%.2fx node's whole "
              "run), is the largest cost",
              probe, probe / *n);
  if (driver != phases.end()) {
    std::printf(": %.1f ms of it loading the Vulkan driver (with the libraries the driver needs) "
                "and finding the adapter, the rest making and releasing a device",
                driver->second);
  }
  std::printf("; then loading the host's libraries, %.1f ms alone (%.2fx node's whole run; "
              "libnode alone %.2fx, which node loads too); together %.2fx node before any "
              "script runs\n",
              floor->second, floor->second / *n, floor->first / *n,
              (floor->second + probe) / *n);
}

// ---- (b) fast entry -------------------------------------------------------------------------

constexpr int kCallsPerRun = 100000;

// The same ops twice: the host's, and copies without their fast entries.
zrt::Extension BenchExtension() {
  static const std::string kLoops = R"js(
import {
  op_host_client_size, op_host_pointer_locked, op_bench_client_size_slow,
  op_bench_pointer_locked_slow,
} from "ext:core/ops";
const size = new Uint32Array(2);
const lockedLoop = (op) => (n) => {
  let count = 0;
  for (let i = 0; i < n; i++) if (op()) count++;
  return count;
};
const sizeLoop = (op) => (n) => {
  let sum = 0;
  for (let i = 0; i < n; i++) { op(size); sum = (sum + size[0]) & 0xffff; }
  return sum;
};
globalThis.bench = {
  lockedFast: lockedLoop(op_host_pointer_locked),
  lockedSlow: lockedLoop(op_bench_pointer_locked_slow),
  sizeFast: sizeLoop(op_host_client_size),
  sizeSlow: sizeLoop(op_bench_client_size_slow),
};
)js";
  zrt::Extension ext;
  ext.name = "script_bench";
  ext.entry_point = "ext:script_bench/loops.js";
  ext.modules = {{ext.entry_point, kLoops}};
  for (const zrt::OpDecl& op : HostOps()) {
    if (op.name == "op_host_pointer_locked")
      ext.ops.push_back({"op_bench_pointer_locked_slow", op.slow});
    if (op.name == "op_host_client_size") ext.ops.push_back({"op_bench_client_size_slow", op.slow});
  }
  return ext;
}

struct BenchRuntime {
  BenchRuntime() {
    zrt::testing::StartTestV8();
    loop = zplatform::window::FakeEventLoop::Create().value();
    zplatform::window::WindowDesc desc;
    desc.client_size = {1600, 900};
    shared->window = loop->CreateWindow(desc).value();
    std::vector<zrt::Extension> extensions = ScriptExtensions(shared);
    extensions.push_back(BenchExtension());
    runtime = zrt::Runtime::Create({.extensions = std::move(extensions)}).value();
  }
  std::unique_ptr<zplatform::window::FakeEventLoop> loop;
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  std::unique_ptr<zrt::Runtime> runtime;
};

BenchRuntime& Bench() {
  static BenchRuntime* bench = new BenchRuntime();
  return *bench;
}

void RunLoop(benchmark::State& state, const char* name) {
  zrt::Runtime& runtime = *Bench().runtime;
  zrt::Runtime::Scope scope(runtime);
  v8::Isolate* isolate = runtime.isolate();
  v8::Local<v8::Context> context = runtime.context();
  auto bench = context->Global()
                   ->Get(context, v8::String::NewFromUtf8Literal(isolate, "bench"))
                   .ToLocalChecked()
                   .As<v8::Object>();
  auto fn = bench->Get(context, v8::String::NewFromUtf8(isolate, name).ToLocalChecked())
                .ToLocalChecked()
                .As<v8::Function>();
  v8::Local<v8::Value> args[] = {v8::Integer::New(isolate, kCallsPerRun)};
  // Warm-up: TurboFan optimises the loop before timing starts.
  for (int i = 0; i < 20; ++i) (void)fn->Call(context, v8::Undefined(isolate), 1, args);
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn->Call(context, v8::Undefined(isolate), 1, args).ToLocalChecked());
  }
  state.counters["ns_per_call"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kCallsPerRun,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PointerLockedFastEntry(benchmark::State& state) { RunLoop(state, "lockedFast"); }
void BM_PointerLockedGeneralOnly(benchmark::State& state) { RunLoop(state, "lockedSlow"); }
void BM_ClientSizeFastEntry(benchmark::State& state) { RunLoop(state, "sizeFast"); }
void BM_ClientSizeGeneralOnly(benchmark::State& state) { RunLoop(state, "sizeSlow"); }
BENCHMARK(BM_PointerLockedFastEntry)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PointerLockedGeneralOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClientSizeFastEntry)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClientSizeGeneralOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zantrel_host

int main(int argc, char** argv) {
  zantrel_host::ReportStartup();
  std::printf("host ops from optimised code (target: a fast entry at most 5 ns per call):\n");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

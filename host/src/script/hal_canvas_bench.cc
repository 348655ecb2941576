// The script canvas on the own swapchain against the same frame written in C++, in one run: a
// frame that clears the canvas and presents, on Dawn's Null back end with the headless present
// target in immediate mode (nothing waits for a vblank). Per frame: the process's CPU time (every
// thread, the device thread included) and the wall time, over a batch of frames; the ratio of the
// script frame to the C++ loop is printed at the end (target: at most 2x; 1.5x is the goal),
// with where the script frame's time goes: the frame loop alone (a script frame that only asks
// for the next one), the script thread, the device thread (finish and submit jobs, its wake-ups
// and spins), the other threads, the hand-off's sleeps and wakes per frame, the minor page
// faults per frame of both loops (memory the allocators take fresh from the kernel), the heap
// allocations of the thread that runs the frames, and the binding objects made and released per
// frame. The script thread's share is split further: the
// engine's garbage collections (timed by its GC callbacks), the making of the frame's wrappers
// (wrappers per frame times the cost of one, timed apart after the frames) and its time in the
// kernel (system calls and page faults). The calls themselves are measured by steps: the same
// frame cut short after getCurrentTexture and after createView, and the latter with a submit of
// nothing, each run as its own script; each step's cost is the difference of two neighbouring
// frames.
//
// V8 runs with the host's flags (its optimising compiler on its own thread, as in script mode),
// and the frames are timed once the script's functions are optimised: a game's frame is the
// steady state, not its first thousand frames.
//
//   [HAL_CANVAS_BENCH_V8_FLAGS="<V8 flags>"] hal_canvas_bench [benchmark flags]
#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <sys/resource.h>
#include <time.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "base/allocation_count.h"
#include "host/src/presentation/swapchain.h"
#include "host/src/script/pump_swapchain_link.h"
#include "host/src/script/script_runtime.h"
#include "host/src/window/app.h"
#include "kestrine/class_id.h"
#include "kestrine/deferred_release.h"
#include "kestrine/object.h"
#include "kestrine/worker.h"
#include "platform/clock/clock.h"
#include "platform/gpu/adapter.h"
#include "platform/gpu/device.h"
#include "platform/gpu/instance.h"
#include "platform/present/swapchain_target.h"
#include "platform/swapchain_stats/swapchain_stats.h"
#include "platform/window/fake/fake_event_loop.h"
#include "runtime/runtime.h"
#include "runtime/v8_process.h"

namespace zantrel_host {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 720;
constexpr int kBatch = 500;
// Frames run before the timing: the engine optimises the frame's functions within them.
constexpr int kWarmUpFrames = 2000;

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double ThreadCpuSeconds(clockid_t clock) {
  timespec ts{};
  if (clock_gettime(clock, &ts) != 0) return 0;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The calling thread's time in the kernel so far.
double ThreadSystemSeconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_stime.tv_usec) * 1e-6;
}

// The CPU clock of the process's thread named `name` (Linux: a thread's clock id is made from
// its id); the calling thread's clock when there is none.
clockid_t ThreadCpuClock(std::string_view name) {
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return CLOCK_THREAD_CPUTIME_ID;
  clockid_t found = CLOCK_THREAD_CPUTIME_ID;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string thread_name;
    std::getline(comm, thread_name);
    if (thread_name != name) continue;
    const pid_t tid = static_cast<pid_t>(std::stol(entry->d_name));
    found = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6);  // per-thread, sched
    break;
  }
  closedir(dir);
  return found;
}

// The CPU time of every thread of the process by name (threads of one name summed), the calling
// thread left out.
std::map<std::string, double> OtherThreadsCpuSeconds() {
  std::map<std::string, double> by_name;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return by_name;
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const pid_t tid = static_cast<pid_t>(std::stol(entry->d_name));
    if (tid == self) continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    const auto clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6);
    by_name[name] += ThreadCpuSeconds(clock);
  }
  closedir(dir);
  return by_name;
}

// Minor page faults of the process so far: memory the allocators take fresh from the kernel.
double ProcessMinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_minflt);
}

// The script thread's CPU time inside the engine's garbage collections (its GC callbacks run on
// the thread that collects).
struct GcTime {
  double started = 0;
  double seconds = 0;
  uint64_t collections = 0;
};
GcTime g_gc;

void OnGcStart(v8::Isolate*, v8::GCType, v8::GCCallbackFlags, void* data) {
  static_cast<GcTime*>(data)->started = ThreadCpuSeconds(CLOCK_THREAD_CPUTIME_ID);
}
void OnGcEnd(v8::Isolate*, v8::GCType, v8::GCCallbackFlags, void* data) {
  auto* gc = static_cast<GcTime*>(data);
  gc->seconds += ThreadCpuSeconds(CLOCK_THREAD_CPUTIME_ID) - gc->started;
  ++gc->collections;
}

struct PerFrame {
  double cpu_us = 0;
  double page_faults = 0;  // minor page faults per frame
  double allocations = 0;  // heap allocations per frame on the frames' thread
  double wall_us = 0;
  double script_thread_us = 0;
  double script_system_us = 0;  // the script thread's share in the kernel
  double device_thread_us = 0;
  double gc_us = 0;            // script thread, in the engine's collections
  double gc_per_1000 = 0;      // collections per 1000 frames
  double wrapper_us = 0;       // the making of one wrapper, script thread
  kestrine::HandOffCounts hand_off;  // totals over `frames`
  // Totals over `frames`: binding objects made, releases run, drains that ran any.
  uint64_t wrappers_made = 0;
  kestrine::ReleaseCounts releases;
  double frames = 0;
  std::map<std::string, double> other_threads_us;  // per frame, by thread name
};
PerFrame g_script;
PerFrame g_idle;
PerFrame g_native;
PerFrame g_native_present_submit;  // the C++ loop with the canvas present's own submit
PerFrame g_native_present_step;    // the C++ loop of the texture-only frame: no clear
// The frame cut short: after getCurrentTexture, after createView, then with a submit of nothing.
PerFrame g_texture_only;
PerFrame g_view_only;
PerFrame g_empty_submit;
// The script frame with other spins of the device thread before it sleeps: none, and the
// earlier fixed spin of 256 pauses (about 5 us on the processor it was chosen on).
PerFrame g_script_no_spin;
PerFrame g_script_long_spin;
constexpr std::chrono::nanoseconds kLongSpin{5000};

// Times `frame` over batches; the iteration time is the process CPU time per frame. A frame
// that fails ends the run, so that no failure is timed as a frame.
template <typename Frame>
void TimeFrames(benchmark::State& state, PerFrame& out, Frame&& frame) {
  double cpu_total = 0;
  double wall_total = 0;
  double script_total = 0;
  double system_total = 0;
  double device_total = 0;
  double faults_total = 0;
  uint64_t allocations_total = 0;
  int64_t frames = 0;
  const clockid_t device_clock = ThreadCpuClock("webgpu-device");
  const bool has_device_thread = device_clock != CLOCK_THREAD_CPUTIME_ID;
  const kestrine::HandOffCounts counts = kestrine::ProcessHandOffCounts();
  const uint64_t wrappers = kestrine::ThreadWrappersMade();
  const kestrine::ReleaseCounts releases = kestrine::ThreadReleaseCounts();
  const GcTime gc = g_gc;
  const std::map<std::string, double> others = OtherThreadsCpuSeconds();
  for (auto _ : state) {
    const double cpu = ProcessCpuSeconds();
    const double wall = WallSeconds();
    const double script = ThreadCpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const double system = ThreadSystemSeconds();
    const double device = has_device_thread ? ThreadCpuSeconds(device_clock) : 0;
    const double faults = ProcessMinorFaults();
    zb::StartCountingAllocations();
    for (int i = 0; i < kBatch; ++i) {
      if (zb::Status done = frame(); !done.ok()) {
        zb::StopCountingAllocations();
        state.SkipWithError(done.error().Text().c_str());
        return;
      }
    }
    allocations_total += zb::StopCountingAllocations();
    const double cpu_spent = ProcessCpuSeconds() - cpu;
    faults_total += ProcessMinorFaults() - faults;
    wall_total += WallSeconds() - wall;
    script_total += ThreadCpuSeconds(CLOCK_THREAD_CPUTIME_ID) - script;
    system_total += ThreadSystemSeconds() - system;
    if (has_device_thread) device_total += ThreadCpuSeconds(device_clock) - device;
    cpu_total += cpu_spent;
    frames += kBatch;
    state.SetIterationTime(cpu_spent / kBatch);
  }
  for (const auto& [name, seconds] : OtherThreadsCpuSeconds()) {
    auto before = others.find(name);
    out.other_threads_us[name] = seconds - (before != others.end() ? before->second : 0);
  }
  const kestrine::HandOffCounts after = kestrine::ProcessHandOffCounts();
  out.hand_off.doorbell_rings = after.doorbell_rings - counts.doorbell_rings;
  out.hand_off.device_sleeps = after.device_sleeps - counts.device_sleeps;
  out.hand_off.blocked_waits = after.blocked_waits - counts.blocked_waits;
  out.hand_off.waiter_jobs = after.waiter_jobs - counts.waiter_jobs;
  out.hand_off.device_spins = after.device_spins - counts.device_spins;
  out.hand_off.spins_caught = after.spins_caught - counts.spins_caught;
  out.hand_off.spin_ns = after.spin_ns - counts.spin_ns;
  out.hand_off.device_jobs = after.device_jobs - counts.device_jobs;
  out.hand_off.device_job_ns = after.device_job_ns - counts.device_job_ns;
  out.wrappers_made = kestrine::ThreadWrappersMade() - wrappers;
  out.releases.releases_run = kestrine::ThreadReleaseCounts().releases_run - releases.releases_run;
  out.releases.drains = kestrine::ThreadReleaseCounts().drains - releases.drains;
  out.frames = static_cast<double>(frames);
  out.gc_us = (g_gc.seconds - gc.seconds) / out.frames * 1e6;
  out.gc_per_1000 = static_cast<double>(g_gc.collections - gc.collections) / out.frames * 1000;
  out.page_faults = faults_total / out.frames;
  out.allocations = static_cast<double>(allocations_total) / out.frames;
  out.script_thread_us = script_total / out.frames * 1e6;
  out.script_system_us = system_total / out.frames * 1e6;
  out.device_thread_us = device_total / out.frames * 1e6;
  for (auto& [name, spent] : out.other_threads_us) spent = spent / out.frames * 1e6;
  out.cpu_us = cpu_total / static_cast<double>(frames) * 1e6;
  out.wall_us = wall_total / static_cast<double>(frames) * 1e6;
  state.counters["cpu_us"] = out.cpu_us;
  state.counters["wall_us"] = out.wall_us;
  state.counters["script_us"] = out.script_thread_us;
  state.counters["allocs"] = out.allocations;
}

// The set-up every script frame shares: the script's device and the canvas configured on it.
constexpr std::string_view kScriptSetUp = R"js(
const adapter = await navigator.gpu.requestAdapter();
const device = await adapter.requestDevice();
const context = host.canvas.getContext("webgpu");
context.configure({ device, format: "bgra8unorm" });
)js";

// The frame that clears the canvas and presents it.
constexpr std::string_view kFrame = R"js(
function frame() {
  const encoder = device.createCommandEncoder();
  encoder.beginRenderPass({ colorAttachments: [{
    view: context.getCurrentTexture().createView(), loadOp: "clear", storeOp: "store",
    clearValue: [0, 0, 0, 1] }] }).end();
  device.queue.submit([encoder.finish()]);
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
)js";

// The same frame cut short, step by step (the canvas presents whatever frame texture was taken).
constexpr std::string_view kTextureOnlyFrame = R"js(
function frame() {
  context.getCurrentTexture();
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
)js";
constexpr std::string_view kViewOnlyFrame = R"js(
function frame() {
  context.getCurrentTexture().createView();
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
)js";
// A submit of nothing: the post and the device thread's hand-off without recorded work. (A frame
// that records without submitting is no step: its command buffers wait for a collection.)
constexpr std::string_view kEmptySubmitFrame = R"js(
function frame() {
  context.getCurrentTexture().createView();
  device.queue.submit([]);
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
)js";

// The frame loop alone: the same device and canvas, a frame that draws nothing.
constexpr std::string_view kIdleFrame = R"js(
function frame() { requestAnimationFrame(frame); }
requestAnimationFrame(frame);
)js";

// What both loops present through: an App of a script run on the own swapchain with a window
// without a native window (headless target), as App::create_page_view makes it (vblank clock
// included, so both loops share the same background threads).
struct HostSetup {
  fs::path dir;
  std::unique_ptr<zplatform::window::FakeEventLoop> loop;
  std::shared_ptr<zplatform::window::Window> window;
  std::unique_ptr<App> app;

  ~HostSetup() {
    app.reset();
    if (!dir.empty()) fs::remove_all(dir);
  }

  presentation::OwnSwapchain& swapchain() const {
    return *static_cast<OwnSwapchainAdapter&>(*app->own_swapchain).swapchain();
  }
};

std::unique_ptr<HostSetup> MakeHostSetup(benchmark::State& state, std::string_view script) {
  auto setup = std::make_unique<HostSetup>();
  setup->dir = fs::temp_directory_path() / ("hal_canvas_bench_" + std::to_string(getpid()));
  fs::create_directories(setup->dir);
  std::ofstream(setup->dir / "main.js") << script;
  setup->loop = std::move(zplatform::window::FakeEventLoop::Create()).value();
  zplatform::window::WindowDesc desc;
  desc.client_size = {kWidth, kHeight};
  setup->window = std::move(setup->loop->CreateWindow(desc)).value();

  Options options;
  options.script = (setup->dir / "main.js").string();
  options.width = kWidth;
  options.height = kHeight;
  options.swapchain = "own";
  options.present = "immediate";
  setup->app = std::make_unique<App>(std::move(options), zplatform::QpcNow());
  App& app = *setup->app;
  app.event_loop = setup->loop.get();
  app.window = setup->window;
  app.shared->window = setup->window;
  if (zb::Status made = CreateOwnSwapchainView(app, kWidth, kHeight); !made.ok()) {
    state.SkipWithError(made.error().Text().c_str());
    return nullptr;
  }
  return setup;
}

// The making of one binding object's wrapper on the script thread: new wrappers of a class
// bound to a record that no script ever sees (their collection and release come later, outside
// the timing), less any collection that ran meanwhile.
struct WrapperProbe {
  static constexpr kestrine::ClassId kClassId = kestrine::ClassId::kGPUCommandBuffer;
};

double TimeOneWrapper(zrt::Runtime& runtime) {
  constexpr int kRounds = 200;
  constexpr int kPerRound = 100;
  v8::Isolate* isolate = runtime.isolate();
  v8::Isolate::Scope isolate_scope(isolate);
  const GcTime gc = g_gc;
  const double start = ThreadCpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  for (int round = 0; round < kRounds; ++round) {
    v8::HandleScope handles(isolate);
    v8::Context::Scope context_scope(runtime.context());
    for (int i = 0; i < kPerRound; ++i) {
      kestrine::Wrap(runtime, std::make_unique<WrapperProbe>());
    }
  }
  const double spent = ThreadCpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start - (g_gc.seconds - gc.seconds);
  return spent / (kRounds * kPerRound) * 1e6;
}

void TimeScriptFrames(benchmark::State& state, std::string_view frame, PerFrame& out,
                      std::chrono::nanoseconds spin = kestrine::kDefaultDeviceSpin) {
  const std::string script = std::string(kScriptSetUp) + std::string(frame);
  kestrine::SetDeviceSpin(spin);
  kestrine::SetHandOffJobTiming(true);
  setenv("KESTRINE_BACKEND", "noop", 1);
  // The host's flags, plus any given for a profile (e.g. "--perf-prof
  // --interpreted-frames-native-stack" under perf record).
  zrt::V8StartOptions v8_options;
  if (const char* flags = std::getenv("HAL_CANVAS_BENCH_V8_FLAGS")) v8_options.extra_flags = flags;
  zrt::StartV8(v8_options);
  auto setup = MakeHostSetup(state, script);
  if (!setup) return;
  App& app = *setup->app;
  if (zb::Status created = CreateScriptRuntime(app, nullptr); !created.ok()) {
    state.SkipWithError(created.error().Text().c_str());
    return;
  }
  zrt::Runtime& runtime = *app.script_runtime->runtime;
  runtime.isolate()->AddGCPrologueCallback(&OnGcStart, &g_gc);
  runtime.isolate()->AddGCEpilogueCallback(&OnGcEnd, &g_gc);
  // Until the device is there and frames draw, then through the warm-up.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (app.frame_count < kWarmUpFrames && !app.exiting &&
         std::chrono::steady_clock::now() < give_up) {
    RunScriptFrame(app);
  }
  if (app.frame_count < 10) {
    state.SkipWithError("the script never drew");
    return;
  }
  TimeFrames(state, out, [&] {
    RunScriptFrame(app);
    return zb::Ok();
  });
  out.wrapper_us = TimeOneWrapper(runtime);
  runtime.isolate()->RemoveGCPrologueCallback(&OnGcStart, &g_gc);
  runtime.isolate()->RemoveGCEpilogueCallback(&OnGcEnd, &g_gc);
  kestrine::SetDeviceSpin(kestrine::kDefaultDeviceSpin);
}

void BM_ScriptFrame(benchmark::State& state) { TimeScriptFrames(state, kFrame, g_script); }
void BM_ScriptIdleFrame(benchmark::State& state) { TimeScriptFrames(state, kIdleFrame, g_idle); }
void BM_ScriptTextureOnlyFrame(benchmark::State& state) {
  TimeScriptFrames(state, kTextureOnlyFrame, g_texture_only);
}
void BM_ScriptViewOnlyFrame(benchmark::State& state) {
  TimeScriptFrames(state, kViewOnlyFrame, g_view_only);
}
void BM_ScriptEmptySubmitFrame(benchmark::State& state) {
  TimeScriptFrames(state, kEmptySubmitFrame, g_empty_submit);
}
void BM_ScriptFrameNoSpin(benchmark::State& state) {
  TimeScriptFrames(state, kFrame, g_script_no_spin, std::chrono::nanoseconds::zero());
}
void BM_ScriptFrameLongSpin(benchmark::State& state) {
  TimeScriptFrames(state, kFrame, g_script_long_spin, kLongSpin);
}

// An instance and the Null back end's adapter; false (the run skipped with the error) when
// either cannot be made.
bool MakeNullAdapter(benchmark::State& state, zplatform::gpu::InstanceHandle& instance,
                     zplatform::gpu::AdapterHandle& adapter) {
  auto made_instance = zplatform::gpu::CreateInstance();
  if (!made_instance.ok()) {
    state.SkipWithError(made_instance.error().Text().c_str());
    return false;
  }
  instance = std::move(made_instance).value();
  auto made_adapter =
      zplatform::gpu::RequestAdapter(instance.get(), zplatform::gpu::Backend::kNull);
  if (!made_adapter.ok()) {
    state.SkipWithError(made_adapter.error().Text().c_str());
    return false;
  }
  adapter = std::move(made_adapter).value();
  return true;
}

// What one round of the present monitor does besides sleeping: the two reads of the swapchain's
// counters and two clock reads, timed on this thread (its appends, one lock and store each when a
// count moved, are left out: tens of nanoseconds).
double g_monitor_poll_work_us = 0;

double TimeMonitorPollWork(presentation::OwnSwapchain& swapchain) {
  const presentation::SwapchainBuffers* record = swapchain.configured();
  if (record == nullptr || !record->base) return 0;
  zswapchain::SwapchainStats& stats = *record->base;
  zplatform::Clock& clock = zplatform::SystemClock();
  constexpr int kRounds = 20000;
  uint64_t sink = 0;
  const double start = ThreadCpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  for (int i = 0; i < kRounds; ++i) {
    if (auto count = stats.LastPresentCount(); count.ok()) sink += *count;
    sink += static_cast<uint64_t>(clock.Now());
    if (auto shown = stats.GetFrameStatistics(); shown.ok()) sink += shown->present_count;
    sink += static_cast<uint64_t>(clock.Now());
  }
  const double spent = ThreadCpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
  benchmark::DoNotOptimize(sink);
  return spent / kRounds * 1e6;
}

// The C++ loop, and the same loop with what the canvas's own present adds to every frame: an
// empty encoder finished and submitted before the host's present, so that the present hook and
// the order of the device's work are those of every frame. The present step alone is the C++
// side of the script frame that only takes the canvas's texture: the back buffer, the present's
// encoder, finish and submit, and the host's present.
enum class CppFrame : uint8_t { kClear, kClearWithPresentSubmit, kPresentStepOnly };

// One pass that clears `view`, finished: what the script frame records.
zplatform::gpu::CommandBufferHandle RecordClearPass(WGPUDevice device, WGPUTextureView view) {
  zplatform::gpu::CommandEncoderHandle encoder(wgpuDeviceCreateCommandEncoder(device, nullptr));
  WGPURenderPassColorAttachment color{};
  color.view = view;
  color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  color.loadOp = WGPULoadOp_Clear;
  color.storeOp = WGPUStoreOp_Store;
  color.clearValue = {0, 0, 0, 1};
  WGPURenderPassDescriptor pass_descriptor{};
  pass_descriptor.colorAttachmentCount = 1;
  pass_descriptor.colorAttachments = &color;
  zplatform::gpu::RenderPassEncoderHandle pass(
      wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass_descriptor));
  wgpuRenderPassEncoderEnd(pass.get());
  return zplatform::gpu::CommandBufferHandle(wgpuCommandEncoderFinish(encoder.get(), nullptr));
}

void TimeCppFrames(benchmark::State& state, CppFrame kind, PerFrame& out) {
  const bool present_submit = kind != CppFrame::kClear;
  const bool clear = kind != CppFrame::kPresentStepOnly;
  auto setup = MakeHostSetup(state, "");
  if (!setup) return;
  zplatform::gpu::InstanceHandle instance;
  zplatform::gpu::AdapterHandle adapter;
  if (!MakeNullAdapter(state, instance, adapter)) return;
  // The script's device reports the library's errors; this one must not swallow them.
  std::string error;
  zplatform::gpu::DeviceOptions options;
  options.hooks.on_uncaptured_error = [&error](WGPUErrorType, std::string_view message) {
    if (error.empty()) error = message;
  };
  auto made_device = zplatform::gpu::CreateDevice(instance.get(), adapter.get(), std::move(options));
  if (!made_device.ok()) {
    state.SkipWithError(made_device.error().Text().c_str());
    return;
  }
  auto device = std::move(made_device).value();
  zplatform::gpu::QueueHandle queue(wgpuDeviceGetQueue(device.get()));
  presentation::OwnSwapchain& swapchain = setup->swapchain();
  presentation::SwapchainConfig config;
  config.format = WGPUTextureFormat_BGRA8Unorm;
  config.usage = WGPUTextureUsage_RenderAttachment;
  if (zb::Status status = swapchain.Configure(device.get(), config); !status.ok()) {
    state.SkipWithError(status.error().Text().c_str());
    return;
  }
  TimeFrames(state, out, [&]() -> zb::Status {
    swapchain.set_frame_start(zplatform::QpcNow());
    auto current = swapchain.GetCurrentTexture();
    if (!current.ok()) return std::move(current).error();
    if (clear) {
      zplatform::gpu::TextureViewHandle view(wgpuTextureCreateView(current->texture, nullptr));
      zplatform::gpu::CommandBufferHandle commands = RecordClearPass(device.get(), view.get());
      WGPUCommandBuffer submitted = commands.get();
      wgpuQueueSubmit(queue.get(), 1, &submitted);
    }
    if (present_submit) {
      zplatform::gpu::CommandEncoderHandle present_encoder(
          wgpuDeviceCreateCommandEncoder(device.get(), nullptr));
      zplatform::gpu::CommandBufferHandle present_commands(
          wgpuCommandEncoderFinish(present_encoder.get(), nullptr));
      WGPUCommandBuffer present_submitted = present_commands.get();
      wgpuQueueSubmit(queue.get(), 1, &present_submitted);
    }
    TRY(swapchain.Present());
    if (!error.empty()) return zb::MakeError(zb::ErrorKind::kInternal, error);
    return zb::Ok();
  });
  if (kind == CppFrame::kClear) g_monitor_poll_work_us = TimeMonitorPollWork(swapchain);
  swapchain.Unconfigure();
}

void BM_CppFrame(benchmark::State& state) { TimeCppFrames(state, CppFrame::kClear, g_native); }
void BM_CppFrameWithPresentSubmit(benchmark::State& state) {
  TimeCppFrames(state, CppFrame::kClearWithPresentSubmit, g_native_present_submit);
}
void BM_CppPresentStepFrame(benchmark::State& state) {
  TimeCppFrames(state, CppFrame::kPresentStepOnly, g_native_present_step);
}

// Where the WebGPU library's command blocks are freed. beginRenderPass takes the encoder's
// command blocks from the allocator on the recording thread; the submit and the command buffer's
// release give them back on whichever thread runs them. A script frame records on the script
// thread and, most of the time, submits on the device thread. The probe times the recording alone
// (createCommandEncoder, beginRenderPass, end, finish, on this thread) of batches of frames whose
// submit and release ran before: here, on another thread, or the submit there and the release
// here. The library's call order is the same in all three.
enum class FreedOn : uint8_t { kThisThread, kOtherThread, kSubmitThereReleaseHere };
double g_recording_us[3] = {0, 0, 0};

// A thread that runs one task at a time, handed over and waited for.
class OtherThread {
 public:
  OtherThread() : thread_([this] { Loop(); }) {}
  ~OtherThread() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void Run(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      task_ = std::move(task);
    }
    cv_.notify_all();
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return !task_; });
  }

 private:
  void Loop() {
    std::unique_lock lock(mutex_);
    while (true) {
      cv_.wait(lock, [this] { return done_ || task_; });
      if (done_) return;
      task_();
      task_ = nullptr;
      cv_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::function<void()> task_;
  bool done_ = false;
  std::thread thread_;
};

void BM_CommandBlocks(benchmark::State& state) {
  const auto freed_on = static_cast<FreedOn>(state.range(0));
  zplatform::gpu::InstanceHandle instance;
  zplatform::gpu::AdapterHandle adapter;
  if (!MakeNullAdapter(state, instance, adapter)) return;
  auto made_device = zplatform::gpu::CreateDevice(instance.get(), adapter.get(), {});
  if (!made_device.ok()) {
    state.SkipWithError(made_device.error().Text().c_str());
    return;
  }
  auto device = std::move(made_device).value();
  zplatform::gpu::QueueHandle queue(wgpuDeviceGetQueue(device.get()));
  WGPUTextureDescriptor texture_descriptor{};
  texture_descriptor.size = {kWidth, kHeight, 1};
  texture_descriptor.format = WGPUTextureFormat_BGRA8Unorm;
  texture_descriptor.usage = WGPUTextureUsage_RenderAttachment;
  texture_descriptor.mipLevelCount = 1;
  texture_descriptor.sampleCount = 1;
  texture_descriptor.dimension = WGPUTextureDimension_2D;
  zplatform::gpu::TextureHandle texture(
      wgpuDeviceCreateTexture(device.get(), &texture_descriptor));
  zplatform::gpu::TextureViewHandle view(wgpuTextureCreateView(texture.get(), nullptr));

  constexpr int kFramesPerBatch = 32;
  OtherThread other;
  std::vector<zplatform::gpu::CommandBufferHandle> recorded(kFramesPerBatch);
  double spent = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    const double start = ThreadCpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (auto& commands : recorded) commands = RecordClearPass(device.get(), view.get());
    const double recording = ThreadCpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
    spent += recording;
    frames += kFramesPerBatch;
    state.SetIterationTime(recording / kFramesPerBatch);
    auto submit = [&] {
      for (auto& commands : recorded) {
        WGPUCommandBuffer submitted = commands.get();
        wgpuQueueSubmit(queue.get(), 1, &submitted);
      }
    };
    auto release = [&] {
      for (auto& commands : recorded) commands.reset();
    };
    switch (freed_on) {
      case FreedOn::kThisThread:
        submit();
        release();
        break;
      case FreedOn::kOtherThread:
        other.Run([&] {
          submit();
          release();
        });
        break;
      case FreedOn::kSubmitThereReleaseHere:
        other.Run(submit);
        release();
        break;
    }
  }
  g_recording_us[state.range(0)] = spent / static_cast<double>(frames) * 1e6;
}

// Every frame loop runs 40,000 frames (batches of kBatch): the engine's young-generation
// collections come every few thousand script frames, and work that ends once (the last
// optimising compiles of the warm-up) would weigh on a shorter run as if every frame paid it.
constexpr int kFrameBatches = 80;
BENCHMARK(BM_CppFrame)->UseManualTime()->Iterations(kFrameBatches)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CppFrameWithPresentSubmit)
    ->UseManualTime()
    ->Iterations(kFrameBatches)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CppPresentStepFrame)
    ->UseManualTime()
    ->Iterations(kFrameBatches)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScriptFrame)->UseManualTime()->Iterations(kFrameBatches)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScriptIdleFrame)->UseManualTime()->Iterations(kFrameBatches)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScriptTextureOnlyFrame)
    ->UseManualTime()
    ->Iterations(kFrameBatches)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScriptViewOnlyFrame)->UseManualTime()->Iterations(kFrameBatches)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScriptEmptySubmitFrame)
    ->UseManualTime()
    ->Iterations(kFrameBatches)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommandBlocks)
    ->DenseRange(0, 2)
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScriptFrameNoSpin)->UseManualTime()->Iterations(kFrameBatches)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScriptFrameLongSpin)->UseManualTime()->Iterations(kFrameBatches)->Unit(benchmark::kMicrosecond);

// The device thread's share of a frame: its jobs, its spins before sleeping, and the rest (the
// wake-ups and sleeps themselves, the channel).
void PrintDeviceThread(const char* indent, const PerFrame& frame) {
  if (frame.frames <= 0) return;
  const double per_frame = 1.0 / frame.frames;
  const kestrine::HandOffCounts& h = frame.hand_off;
  const double jobs_us = static_cast<double>(h.device_job_ns) * per_frame / 1000;
  const double spin_us = static_cast<double>(h.spin_ns) * per_frame / 1000;
  std::printf("%sjobs                      %7.2f us (%.2f jobs; the waiting script thread ran "
              "%.2f more)\n",
              indent, jobs_us, static_cast<double>(h.device_jobs) * per_frame,
              static_cast<double>(h.waiter_jobs) * per_frame);
  std::printf("%sspins before sleeping     %7.2f us (%.2f spins, %.2f of them ended by a post)\n",
              indent, spin_us, static_cast<double>(h.device_spins) * per_frame,
              static_cast<double>(h.spins_caught) * per_frame);
  std::printf("%swake-ups, sleeps, channel %7.2f us (%.2f sleeps, %.2f doorbell rings)\n", indent,
              frame.device_thread_us - jobs_us - spin_us,
              static_cast<double>(h.device_sleeps) * per_frame,
              static_cast<double>(h.doorbell_rings) * per_frame);
}

}  // namespace
}  // namespace zantrel_host

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  using zantrel_host::g_idle;
  using zantrel_host::g_native;
  using zantrel_host::g_script;
  using zantrel_host::g_texture_only;
  using zantrel_host::g_empty_submit;
  using zantrel_host::g_view_only;
  if (g_native.cpu_us <= 0 || g_script.cpu_us <= 0) return 0;
  const double per_frame = 1.0 / g_script.frames;
  std::printf("script frame, per frame (process CPU %.2f us, wall %.2f us):\n", g_script.cpu_us,
              g_script.wall_us);
  std::printf("  script thread               %7.2f us (%.2f us of it in the kernel: system calls, "
              "page faults; the frame loop alone: %.2f us)\n",
              g_script.script_thread_us, g_script.script_system_us, g_idle.script_system_us);
  double rest = g_script.script_thread_us;
  if (g_idle.cpu_us > 0) {
    std::printf("    frame loop alone          %7.2f us (a frame that draws nothing: %.2f us of "
                "process CPU)\n",
                g_idle.script_thread_us, g_idle.cpu_us);
    rest -= g_idle.script_thread_us;
  }
  const double wrappers_per_frame = static_cast<double>(g_script.wrappers_made) * per_frame;
  std::printf("    garbage collection        %7.2f us (%.2f collections per 1000 frames; the frame "
              "loop alone: %.2f us)\n",
              g_script.gc_us, g_script.gc_per_1000, g_idle.gc_us);
  rest -= g_script.gc_us - g_idle.gc_us;
  std::printf("    wrapper creation          %7.2f us (%.2f wrappers of %.3f us each)\n",
              wrappers_per_frame * g_script.wrapper_us, wrappers_per_frame, g_script.wrapper_us);
  rest -= wrappers_per_frame * g_script.wrapper_us;
  std::printf("    script glue and the WebGPU calls made on it  %7.2f us\n", rest);
  std::printf("  device thread               %7.2f us (finish, submit and present jobs, wake-ups, "
              "spins; the post itself: device_thread_post_bench)\n",
              g_script.device_thread_us);
  zantrel_host::PrintDeviceThread("    ", g_script);
  std::printf("  other threads               %7.2f us\n",
              g_script.cpu_us - g_script.script_thread_us - g_script.device_thread_us);
  // The same threads in the C++ loop, which shares the host's presentation threads.
  for (const auto& [name, spent] : g_script.other_threads_us) {
    if (name == "webgpu-device" || spent < 0.05) continue;
    auto native = g_native.other_threads_us.find(name);
    std::printf("    %-24s %7.2f us (C++ loop %.2f us)\n", name.c_str(), spent,
                native != g_native.other_threads_us.end() ? native->second : 0.0);
  }
  std::printf("  Dawn's own work             %7.2f us (the C++ loop, every thread)\n",
              g_native.cpu_us);
  // Each step's cost: the frame with the step less the frame without it.
  struct Step {
    const char* what;
    const zantrel_host::PerFrame& with;
    const zantrel_host::PerFrame& without;
  };
  const Step steps[] = {
      {"getCurrentTexture, and the present of the taken frame (drain, the present's encoder, "
       "finish and submit, the host's present)",
       g_texture_only, g_idle},
      {"createView", g_view_only, g_texture_only},
      {"a submit of nothing (its post, the device thread's hand-off, the job)", g_empty_submit,
       g_view_only},
      {"createCommandEncoder, beginRenderPass, end, finish (posted) and the command buffer in the "
       "submit",
       g_script, g_empty_submit},
  };
  if (g_idle.cpu_us > 0 && g_texture_only.cpu_us > 0 && g_view_only.cpu_us > 0 &&
      g_empty_submit.cpu_us > 0) {
    std::printf("  by steps (process CPU / script thread / script thread in the kernel / device "
                "thread; one frame less the frame without the step):\n");
    std::printf("    %7.2f / %6.2f / %6.2f / %6.2f us  the frame loop alone\n", g_idle.cpu_us,
                g_idle.script_thread_us, g_idle.script_system_us, g_idle.device_thread_us);
    for (const Step& step : steps) {
      std::printf("  + %7.2f / %6.2f / %6.2f / %6.2f us  %s\n",
                  step.with.cpu_us - step.without.cpu_us,
                  step.with.script_thread_us - step.without.script_thread_us,
                  step.with.script_system_us - step.without.script_system_us,
                  step.with.device_thread_us - step.without.device_thread_us, step.what);
      if (&step.with == &g_texture_only && zantrel_host::g_native_present_step.cpu_us > 0) {
        const zantrel_host::PerFrame& cpp = zantrel_host::g_native_present_step;
        std::printf("    %7.2f / %6.2f / %6.2f / %6.2f us  the C++ loop of that step (back "
                    "buffer, the present's encoder, finish and submit, the host's present)\n",
                    cpp.cpu_us, cpp.script_thread_us, cpp.script_system_us,
                    cpp.device_thread_us);
      }
    }
  }
  std::printf("  hand-off per frame: %.2f doorbell rings, %.2f device-thread sleeps, %.2f blocked "
              "waits, %.2f jobs run by the waiting script thread\n",
              static_cast<double>(g_script.hand_off.doorbell_rings) * per_frame,
              static_cast<double>(g_script.hand_off.device_sleeps) * per_frame,
              static_cast<double>(g_script.hand_off.blocked_waits) * per_frame,
              static_cast<double>(g_script.hand_off.waiter_jobs) * per_frame);
  std::printf("  fresh memory per frame: %.3f minor page faults (C++ loop %.3f)\n",
              g_script.page_faults, g_native.page_faults);
  std::printf("  heap allocations per frame on the frame's thread (operator new, the library's "
              "included): %.2f (C++ loop %.2f; the frame loop alone %.2f)\n",
              g_script.allocations, g_native.allocations, g_idle.allocations);
  std::printf("  binding objects per frame: %.2f wrappers made, %.2f releases run, in %.3f drains "
              "of the release queue\n",
              static_cast<double>(g_script.wrappers_made) * per_frame,
              static_cast<double>(g_script.releases.releases_run) * per_frame,
              static_cast<double>(g_script.releases.drains) * per_frame);
  using zantrel_host::g_native_present_submit;
  using zantrel_host::g_recording_us;
  if (g_recording_us[0] > 0 && g_recording_us[1] > 0 && g_recording_us[2] > 0) {
    std::printf("  the library's command blocks: recording an encoder, pass and finish costs "
                "%.2f us when its submit and release ran on the same thread, %.2f us when both "
                "ran on another thread, %.2f us when the submit ran there and the release here\n",
                g_recording_us[0], g_recording_us[1], g_recording_us[2]);
  }
  // What stays, measured in this run, and why it cannot go from the script thread's calls.
  std::printf("  what remains beyond the C++ loop:\n");
  if (g_native_present_submit.cpu_us > 0) {
    std::printf("    %6.2f us  the canvas present's own encoder, finish and submit (the C++ loop "
                "with them: %.2f us; the present's order of device work requires them)\n",
                g_native_present_submit.cpu_us - g_native.cpu_us, g_native_present_submit.cpu_us);
  }
  using zantrel_host::g_native_present_step;
  if (g_native_present_step.cpu_us > 0 && g_texture_only.cpu_us > 0 && g_idle.cpu_us > 0) {
    std::printf("    %6.2f us  getCurrentTexture and the present beyond the C++ loop's same step "
                "(%.2f us vs %.2f us): the two operations' glue and the hooks' script, the "
                "frame's GPUTexture wrapper and record, the back buffer's added reference and "
                "its release at the present, the frame slot's store (an old object taking a young "
                "one: the engine's write barrier), the drain and the present's error captures; "
                "the canvas link of the frame comes from pooled storage\n",
                g_texture_only.cpu_us - g_idle.cpu_us - g_native_present_step.cpu_us,
                g_texture_only.cpu_us - g_idle.cpu_us, g_native_present_step.cpu_us);
  }
  if (g_empty_submit.cpu_us > 0 && g_view_only.cpu_us > 0) {
    std::printf("    %6.2f us  the script thread in the kernel for a submit of nothing (its job "
                "is held and run by the present's drain; %.2f doorbell rings per frame)\n",
                g_empty_submit.script_system_us - g_view_only.script_system_us,
                static_cast<double>(g_empty_submit.hand_off.doorbell_rings) /
                    g_empty_submit.frames);
  }
  std::printf("    %6.2f us  the device thread (its wake-ups and spins; finish and submit jobs run "
              "there or by the present's drain)\n",
              g_script.device_thread_us);
  std::printf("    %6.2f us  the engine's collections of the frame's wrappers (most of a "
              "young collection's pause is the engine's pass over the weak handles, one per "
              "wrapper: 1.3 of 1.8 ms by --trace-gc-nvp), %.2f us their making\n",
              g_script.gc_us - g_idle.gc_us, wrappers_per_frame * g_script.wrapper_us);
  if (g_recording_us[0] > 0 && g_recording_us[1] > 0) {
    std::printf("    %6.2f us  command blocks freed on the device thread, not the recording one "
                "(the probe above), for each submit the device thread runs: %.2f of the "
                "frame's jobs ran there\n",
                g_recording_us[1] - g_recording_us[0],
                static_cast<double>(g_script.hand_off.device_jobs) * per_frame);
  }
  std::printf("    %6.3f     minor page faults per frame beyond the C++ loop's (the frame's "
              "records and library objects live until a collection, %.2f per 1000 frames, so "
              "the heap grows until then and the library's new command blocks land on fresh "
              "pages; a trim threshold of 64 MiB changes nothing)\n",
              g_script.page_faults - g_native.page_faults, g_script.gc_per_1000);
  std::printf("    %6.2f     heap allocations per frame beyond the C++ loop's, each with its free "
              "(the binding's one: the list of a pass's colour attachments, made and freed in "
              "the call; the present's own encoder and command buffer in the library; %.2f of "
              "them in the frame loop alone)\n",
              g_script.allocations - g_native.allocations, g_idle.allocations);
  std::printf("    the calls' glue (kestrine_object_bench: a getter, a method converting "
              "one argument, one making a binding object; kestrine_conversion_bench: the "
              "pass descriptor): mostly the engine's property reads of the pass descriptor, "
              "each absent member a walk along the prototype chain that no cheaper exact read "
              "of the engine's interface skips, and a weak handle per wrapper\n");
  double other_extra = 0;
  for (const auto& [name, spent] : g_script.other_threads_us) {
    if (name == "webgpu-device") continue;
    auto native = g_native.other_threads_us.find(name);
    other_extra += spent - (native != g_native.other_threads_us.end() ? native->second : 0.0);
  }
  // The monitor's cost per poll: it polls every 0.25 ms of wall time whatever the frames do.
  const auto monitor_us = [](const zantrel_host::PerFrame& frame) {
    auto found = frame.other_threads_us.find("present-monitor");
    return found != frame.other_threads_us.end() ? found->second : 0.0;
  };
  const double polls_per_frame = g_script.wall_us / 250.0;
  std::printf("    %6.2f us  the other threads beyond the C++ loop's (the engine's workers: "
              "compiles, parallel collection; the host's present monitor polls every 0.25 ms of "
              "wall time, the bound within which it stamps a present count or a scanout, so a "
              "longer frame pays more of it: %.3f polls per script frame at %.1f us each, of "
              "which its own work, two reads of the swapchain's counters and two clock reads, "
              "is %.3f us timed apart; the rest is the kernel's sleep and wake-up)\n",
              other_extra, polls_per_frame,
              polls_per_frame > 0 ? monitor_us(g_script) / polls_per_frame : 0.0,
              zantrel_host::g_monitor_poll_work_us);
  std::printf("    %6.2f us  the frame loop alone (two hook calls, each with its microtask "
              "checkpoint and the runtime's checkpoint hooks; two loop turns in the frame's scope, "
              "each with a checkpoint, taking no lock when nothing was posted and pumping the "
              "engine's task queue only when a task is due; no heap allocation; by perf, most "
              "of it is the two calls into the engine, the frame hook's performance.now and "
              "the frame's clock reads)\n",
              g_idle.cpu_us);
  std::printf("    shared with the C++ loop, not beyond it: the host's present signals the "
              "swapchain's latency object, a write() system call per present in both loops\n");
  // The spin's bound, measured: what the frame costs with no spin and with the earlier longer
  // one.
  std::printf("device thread's spin before sleeping, per frame (process CPU / script thread / "
              "device thread):\n");
  const auto spin_line = [](const char* name, const zantrel_host::PerFrame& frame) {
    if (frame.frames <= 0) return;
    std::printf("  %-22s %7.2f us / %7.2f us / %7.2f us, %.2f doorbell rings, %.2f blocked "
                "waits\n",
                name, frame.cpu_us, frame.script_thread_us, frame.device_thread_us,
                static_cast<double>(frame.hand_off.doorbell_rings) / frame.frames,
                static_cast<double>(frame.hand_off.blocked_waits) / frame.frames);
    zantrel_host::PrintDeviceThread("    ", frame);
  };
  char chosen[64];
  std::snprintf(chosen, sizeof(chosen), "%.1f us (chosen)",
                static_cast<double>(kestrine::kDefaultDeviceSpin.count()) / 1000);
  spin_line("none", zantrel_host::g_script_no_spin);
  spin_line(chosen, g_script);
  spin_line("5.0 us", zantrel_host::g_script_long_spin);
  const double ratio = g_script.cpu_us / g_native.cpu_us;
  std::printf(
      "script frame / C++ frame: process CPU %.2f us / %.2f us; wall %.2f us / %.2f us = "
      "%.2fx of wall time\n",
      g_script.cpu_us, g_native.cpu_us, g_script.wall_us, g_native.wall_us,
      g_script.wall_us / g_native.wall_us);
  std::printf("script frame vs C++ (process CPU): %.2fx (target at most 2x): %s\n", ratio,
              ratio <= 2.0 ? "met" : "MISSED");
  return 0;
}

// The script canvas on the own swapchain against the same frame written in C++, in one run: a
// frame that clears the canvas and presents, on Dawn's Null back end with the headless present
// target in immediate mode (nothing waits for a vblank). Per frame: the process's CPU time (every
// thread, the device thread included) and the wall time, over a batch of frames; the ratio of the
// script frame to the C++ loop is printed at the end (target: within 1.5x).
//
//   hal_canvas_bench [benchmark flags]
#include <time.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "host/src/presentation/swapchain.h"
#include "host/src/script/pump_swapchain_link.h"
#include "host/src/script/script_runtime.h"
#include "host/src/window/app.h"
#include "platform/clock/clock.h"
#include "platform/gpu/adapter.h"
#include "platform/gpu/device.h"
#include "platform/gpu/instance.h"
#include "platform/window/fake/fake_event_loop.h"
#include "runtime/test_support.h"

namespace zantrel_host {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 720;
constexpr int kBatch = 500;

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct PerFrame {
  double cpu_us = 0;
  double wall_us = 0;
};
PerFrame g_script;
PerFrame g_native;

// Times `frame` over batches; the iteration time is the process CPU time per frame.
template <typename Frame>
void TimeFrames(benchmark::State& state, PerFrame& out, Frame&& frame) {
  double cpu_total = 0;
  double wall_total = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    const double cpu = ProcessCpuSeconds();
    const double wall = WallSeconds();
    for (int i = 0; i < kBatch; ++i) frame();
    const double cpu_spent = ProcessCpuSeconds() - cpu;
    wall_total += WallSeconds() - wall;
    cpu_total += cpu_spent;
    frames += kBatch;
    state.SetIterationTime(cpu_spent / kBatch);
  }
  out.cpu_us = cpu_total / static_cast<double>(frames) * 1e6;
  out.wall_us = wall_total / static_cast<double>(frames) * 1e6;
  state.counters["cpu_us"] = out.cpu_us;
  state.counters["wall_us"] = out.wall_us;
}

constexpr std::string_view kScript = R"js(
const adapter = await navigator.gpu.requestAdapter();
const device = await adapter.requestDevice();
const context = host.canvas.getContext("webgpu");
context.configure({ device, format: "bgra8unorm" });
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

void BM_ScriptFrame(benchmark::State& state) {
  setenv("KESTRINE_BACKEND", "noop", 1);
  zrt::testing::StartTestV8();
  auto setup = MakeHostSetup(state, kScript);
  if (!setup) return;
  App& app = *setup->app;
  if (zb::Status created = CreateScriptRuntime(app, nullptr); !created.ok()) {
    state.SkipWithError(created.error().Text().c_str());
    return;
  }
  // Until the device is there and frames draw.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (app.frame_count < 10 && !app.exiting && std::chrono::steady_clock::now() < give_up) {
    RunScriptFrame(app);
  }
  if (app.frame_count < 10) {
    state.SkipWithError("the script never drew");
    return;
  }
  TimeFrames(state, g_script, [&] { RunScriptFrame(app); });
}

void BM_CppFrame(benchmark::State& state) {
  auto setup = MakeHostSetup(state, "");
  if (!setup) return;
  auto instance = std::move(zplatform::gpu::CreateInstance()).value();
  auto adapter =
      std::move(zplatform::gpu::RequestAdapter(instance.get(), zplatform::gpu::Backend::kNull))
          .value();
  auto device = std::move(zplatform::gpu::CreateDevice(instance.get(), adapter.get(), {})).value();
  zplatform::gpu::QueueHandle queue(wgpuDeviceGetQueue(device.get()));
  presentation::OwnSwapchain& swapchain = setup->swapchain();
  presentation::SwapchainConfig config;
  config.format = WGPUTextureFormat_BGRA8Unorm;
  config.usage = WGPUTextureUsage_RenderAttachment;
  if (zb::Status status = swapchain.Configure(device.get(), config); !status.ok()) {
    state.SkipWithError(status.error().Text().c_str());
    return;
  }
  TimeFrames(state, g_native, [&] {
    swapchain.set_frame_start(zplatform::QpcNow());
    auto current = swapchain.GetCurrentTexture();
    zplatform::gpu::TextureViewHandle view(wgpuTextureCreateView(current->texture, nullptr));
    zplatform::gpu::CommandEncoderHandle encoder(
        wgpuDeviceCreateCommandEncoder(device.get(), nullptr));
    WGPURenderPassColorAttachment color{};
    color.view = view.get();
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
    zplatform::gpu::CommandBufferHandle commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    WGPUCommandBuffer submitted = commands.get();
    wgpuQueueSubmit(queue.get(), 1, &submitted);
    benchmark::DoNotOptimize(swapchain.Present());
  });
  swapchain.Unconfigure();
}

BENCHMARK(BM_CppFrame)->UseManualTime()->Iterations(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScriptFrame)->UseManualTime()->Iterations(10)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zantrel_host

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  using zantrel_host::g_native;
  using zantrel_host::g_script;
  if (g_native.cpu_us > 0 && g_script.cpu_us > 0) {
    std::printf(
        "script frame / C++ frame: process CPU %.2f us / %.2f us = %.2fx, wall %.2f us / "
        "%.2f us = %.2fx (target within 1.5x)\n",
        g_script.cpu_us, g_native.cpu_us, g_script.cpu_us / g_native.cpu_us, g_script.wall_us,
        g_native.wall_us, g_script.wall_us / g_native.wall_us);
  }
  return 0;
}

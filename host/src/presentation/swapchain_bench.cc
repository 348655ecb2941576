// Present overhead of the host: the calling thread's CPU time per frame inside
// OwnSwapchain::Present, against presenting the same back buffers through the present target
// directly. 1280x720, immediate mode. The Null back end with the headless target by default;
// with --window=1 a real window on an Xvfb of its own with lavapipe, for information.
//
//   swapchain_bench [--window=1] [benchmark flags]
#include <time.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "host/src/presentation/swapchain.h"
#include "platform/gpu/adapter.h"
#include "platform/gpu/device.h"
#include "platform/gpu/instance.h"
#include "platform/present/testing/xvfb_gpu_window.h"
#include "platform/window/fake/fake_event_loop.h"

namespace zantrel_host::presentation {
namespace {

constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 720;

bool g_window = false;

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Where the frames go: the Null device with a window that has no native window (headless
// target), or lavapipe with a real window.
struct Setup {
  std::unique_ptr<zpresent::testing::XvfbGpuWindow> x;
  std::unique_ptr<zplatform::window::FakeEventLoop> loop;
  zplatform::gpu::InstanceHandle instance;
  zplatform::gpu::AdapterHandle adapter;
  zplatform::gpu::Device device;
  std::shared_ptr<zcompose::CompositionTarget> composition;
  std::shared_ptr<OwnSwapchain> swapchain;

  WGPUDevice gpu() const { return x ? x->device() : device.get(); }
};

std::unique_ptr<Setup> MakeSetup(benchmark::State& state) {
  auto setup = std::make_unique<Setup>();
  std::shared_ptr<zplatform::window::Window> window;
  if (g_window) {
    auto x = zpresent::testing::XvfbGpuWindow::Start(kWidth, kHeight);
    if (!x.ok()) {
      state.SkipWithError(x.error().Text().c_str());
      return nullptr;
    }
    setup->x = std::move(x).value();
    window = setup->x->window();
  } else {
    setup->loop = std::move(zplatform::window::FakeEventLoop::Create()).value();
    zplatform::window::WindowDesc desc;
    desc.client_size = {kWidth, kHeight};
    window = std::move(setup->loop->CreateWindow(desc)).value();
    setup->instance = std::move(zplatform::gpu::CreateInstance()).value();
    setup->adapter = std::move(zplatform::gpu::RequestAdapter(setup->instance.get(),
                                                              zplatform::gpu::Backend::kNull))
                         .value();
    setup->device = std::move(zplatform::gpu::CreateDevice(setup->instance.get(),
                                                           setup->adapter.get(), {}))
                        .value();
  }
  // No display clock: nothing waits for vblanks in immediate mode.
  setup->composition = std::move(zcompose::CompositionTarget::Create(window, nullptr)).value();
  setup->swapchain =
      OwnSwapchain::New(setup->composition, PresentMode::kImmediate, 3, kWidth, kHeight);
  SwapchainConfig config;
  config.format = WGPUTextureFormat_BGRA8Unorm;
  config.usage = WGPUTextureUsage_RenderAttachment;
  if (zb::Status status = setup->swapchain->Configure(setup->gpu(), config); !status.ok()) {
    state.SkipWithError(status.error().Text().c_str());
    return nullptr;
  }
  return setup;
}

// Frames per timed batch. Reading the thread's CPU time is a system call (about 1.4 us on these
// machines), so it brackets a batch of presents rather than each one; the loops do nothing but
// present. In immediate mode nobody needs to wait on the latency object between frames.
constexpr int kBatch = 1000;

void BM_OwnSwapchainPresent(benchmark::State& state) {
  auto setup = MakeSetup(state);
  if (!setup) return;
  OwnSwapchain& swapchain = *setup->swapchain;
  for (auto _ : state) {
    const int64_t frame_start = zplatform::QpcNow();
    const double start = ThreadCpuSeconds();
    for (int i = 0; i < kBatch; ++i) {
      swapchain.set_frame_start(frame_start);
      benchmark::DoNotOptimize(swapchain.Present());
    }
    state.SetIterationTime((ThreadCpuSeconds() - start) / kBatch);
  }
}

void BM_PresentTargetDirect(benchmark::State& state) {
  auto setup = MakeSetup(state);
  if (!setup) return;
  // The same textures, presented by a plain loop with the same arguments.
  zpresent::SwapchainTarget& target = *setup->swapchain->configured()->present;
  const PresentArgs args = PresentArgsFor(PresentMode::kImmediate, target.TearingSupported());
  for (auto _ : state) {
    const double start = ThreadCpuSeconds();
    for (int i = 0; i < kBatch; ++i) {
      benchmark::DoNotOptimize(target.Present(args.sync_interval, args.flags));
    }
    state.SetIterationTime((ThreadCpuSeconds() - start) / kBatch);
  }
}

// The time reported is the calling thread's CPU time per present.
BENCHMARK(BM_OwnSwapchainPresent)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PresentTargetDirect)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zantrel_host::presentation

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--window=1") == 0) zantrel_host::presentation::g_window = true;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

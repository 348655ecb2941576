// Recording from script against the same recording in C++ on the WebGPU library, both on Dawn's
// Null back end in one run:
//   - a frame of 10,000 draws (setPipeline, setBindGroup, draw each), timed from beginRenderPass
//     through end() and finish() (the submit is not timed);
//   - 10,000 writeBuffer calls of 64 bytes.
// After the runs the script/C++ ratios are printed. Nothing is asserted.
#include <benchmark/benchmark.h>
#include <v8-context.h>
#include <v8-isolate.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "kestrine/bind_group.h"
#include "kestrine/buffer.h"
#include "kestrine/device.h"
#include "kestrine/error_sink_capture.h"
#include "kestrine/gpu_script_fixture.h"
#include "kestrine/kestrine_test_support.h"
#include "kestrine/render_pipeline.h"
#include "kestrine/texture.h"
#include "runtime/runtime.h"

namespace kestrine {
namespace {

constexpr int kDraws = 10000;
constexpr int kWrites = 10000;

// The script fixture's device, outside a test.
class Scene : public testing::GpuScriptTest {
 public:
  Scene() = default;
  void Start() { SetUp(); }
  void Stop() { TearDown(); }
  std::string Script(std::string_view body) { return Run(body); }
  std::string Eval(std::string_view source) { return testing::Eval(*runtime_, source); }

  // The record behind the script global `name`.
  template <typename R>
  R& Global(const char* name) {
    v8::Isolate* isolate = runtime_->isolate();
    v8::HandleScope handles(isolate);
    v8::Local<v8::Context> context = runtime_->context();
    v8::Local<v8::Value> value =
        context->Global()
            ->Get(context, v8::String::NewFromUtf8(isolate, name).ToLocalChecked())
            .ToLocalChecked();
    return *Unwrap<R>(value);
  }

  void TestBody() override {}
};

Scene* scene = nullptr;

// Nanoseconds per iteration of each benchmark, for the ratios.
std::map<std::string, double>& Timings() {
  static std::map<std::string, double> timings;
  return timings;
}

using Clock = std::chrono::steady_clock;

// A run that failed leaves no timing, so no ratio is printed from it.
void Record(benchmark::State& state, const char* name, double total_ns) {
  if (state.error_occurred() || state.iterations() == 0) return;
  Timings()[name] = total_ns / static_cast<double>(state.iterations());
}

void BM_FrameOfDrawsFromScript(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const std::string recorded = scene->Eval("globalThis.commands = recordFrame(); 0");
    total += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    state.PauseTiming();
    const std::string submitted =
        scene->Script("queue.submit([commands]); await queue.onSubmittedWorkDone(); return 0;");
    state.ResumeTiming();
    if (recorded != "0" || submitted != "0") {
      state.SkipWithError((recorded != "0" ? recorded : submitted).c_str());
      break;
    }
  }
  Record(state, "frame/script", total);
}
BENCHMARK(BM_FrameOfDrawsFromScript)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrameOfDrawsFromCpp(benchmark::State& state) {
  device::GPUDevice& device = scene->Global<device::GPUDevice>("device");
  WGPURenderPipeline pipeline =
      scene->Global<render_pipeline::GPURenderPipeline>("drawPipeline").raw();
  WGPUBindGroup group = scene->Global<bind_group::GPUBindGroup>("drawGroup").raw();
  WGPUTextureView view =
      texture::DefaultView(scene->Global<texture::GPUTexture>("drawTarget"));
  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device.raw(), nullptr);
    WGPURenderPassColorAttachment color{};
    color.view = view;
    color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    color.loadOp = WGPULoadOp_Clear;
    color.storeOp = WGPUStoreOp_Store;
    WGPURenderPassDescriptor descriptor{};
    descriptor.colorAttachmentCount = 1;
    descriptor.colorAttachments = &color;
    WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &descriptor);
    for (int i = 0; i < kDraws; ++i) {
      wgpuRenderPassEncoderSetPipeline(pass, pipeline);
      wgpuRenderPassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
      wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
    }
    wgpuRenderPassEncoderEnd(pass);
    // As finish() does: the library reports what went wrong in the recording only here.
    std::optional<ImplError> error;
    WGPUCommandBuffer commands;
    {
      ErrorCapture capture;
      commands = wgpuCommandEncoderFinish(encoder, nullptr);
      error = capture.Take();
    }
    total += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    state.PauseTiming();
    if (!error) {
      ErrorCapture capture;
      wgpuQueueSubmit(device.raw_queue(), 1, &commands);
      error = capture.Take();
    }
    wgpuCommandBufferRelease(commands);
    wgpuRenderPassEncoderRelease(pass);
    wgpuCommandEncoderRelease(encoder);
    state.ResumeTiming();
    if (error) {
      state.SkipWithError(error->message.c_str());
      break;
    }
  }
  Record(state, "frame/c++", total);
}
BENCHMARK(BM_FrameOfDrawsFromCpp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteBufferFromScript(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const std::string written = scene->Eval("writeAll(); 0");
    total += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    if (written != "0") {
      state.SkipWithError(written.c_str());
      break;
    }
  }
  Record(state, "write/script", total);
}
BENCHMARK(BM_WriteBufferFromScript)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteBufferFromCpp(benchmark::State& state) {
  device::GPUDevice& device = scene->Global<device::GPUDevice>("device");
  WGPUBuffer buffer = scene->Global<buffer::GPUBuffer>("writeTarget").raw();
  const uint8_t data[64] = {};
  double total = 0;
  for (auto _ : state) {
    std::optional<ImplError> error;
    const auto start = Clock::now();
    {
      // As writeBuffer does: the library reports a refused write during the call.
      ErrorCapture capture;
      for (int i = 0; i < kWrites; ++i) {
        wgpuQueueWriteBuffer(device.raw_queue(), buffer, 0, data, sizeof(data));
      }
      error = capture.Take();
    }
    total += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    if (error) {
      state.SkipWithError(error->message.c_str());
      break;
    }
  }
  Record(state, "write/c++", total);
}
BENCHMARK(BM_WriteBufferFromCpp)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr std::string_view kSceneScript = R"js(
  globalThis.drawTarget = device.createTexture({ size: [64, 64], format: 'rgba8unorm',
                                                 usage: 0x10 });
  const module = device.createShaderModule({ code: `
    @group(0) @binding(0) var<uniform> color: vec4f;
    @vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f {
      return vec4f(f32(i), 0.0, 0.0, 1.0);
    }
    @fragment fn fs() -> @location(0) vec4f { return color; }` });
  globalThis.drawPipeline = device.createRenderPipeline({ layout: 'auto',
    vertex: { module, entryPoint: 'vs' },
    fragment: { module, entryPoint: 'fs', targets: [{ format: 'rgba8unorm' }] } });
  const uniform = device.createBuffer({ size: 16, usage: 0x40 });
  globalThis.drawGroup = device.createBindGroup({ layout: drawPipeline.getBindGroupLayout(0),
                                                  entries: [{ binding: 0, resource: uniform }] });
  const descriptor = { colorAttachments: [{ view: drawTarget, loadOp: 'clear',
                                            storeOp: 'store' }] };
  globalThis.recordFrame = () => {
    const encoder = device.createCommandEncoder();
    const pass = encoder.beginRenderPass(descriptor);
    for (let i = 0; i < 10000; ++i) {
      pass.setPipeline(drawPipeline);
      pass.setBindGroup(0, drawGroup);
      pass.draw(3);
    }
    pass.end();
    return encoder.finish();
  };
  globalThis.writeTarget = device.createBuffer({ size: 64, usage: 0x8 });
  const bytes = new Uint8Array(64);
  globalThis.writeAll = () => {
    for (let i = 0; i < 10000; ++i) queue.writeBuffer(writeTarget, 0, bytes);
  };
  return 'ready';
)js";

// False when a timing is missing (its run failed): then no ratio.
bool PrintRatio(const char* what, const char* script, const char* native, double target) {
  auto& timings = Timings();
  if (!timings.count(script) || !timings.count(native) || timings[native] <= 0) {
    std::fprintf(stderr, "%s: no ratio, a run failed\n", what);
    return false;
  }
  const double ratio = timings[script] / timings[native];
  std::printf("%s: script %.3f ms, C++ %.3f ms, ratio %.2fx (target at most %.1fx): %s\n", what,
              timings[script] / 1e6, timings[native] / 1e6, ratio, target,
              ratio <= target ? "met" : "MISSED");
  return true;
}

}  // namespace
}  // namespace kestrine

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kestrine::Scene scene;
  scene.Start();
  const std::string ready = scene.Script(kestrine::kSceneScript);
  if (ready != "ready") {
    std::fprintf(stderr, "scene: %s\n", ready.c_str());
    return 1;
  }
  kestrine::scene = &scene;
  benchmark::RunSpecifiedBenchmarks();
  bool ratios = kestrine::PrintRatio("frame of 10,000 draws", "frame/script", "frame/c++", 2.0);
  ratios &= kestrine::PrintRatio("10,000 writeBuffer of 64 bytes", "write/script", "write/c++",
                                 1.5);
  kestrine::scene = nullptr;
  scene.Stop();
  benchmark::Shutdown();
  return ratios ? 0 : 1;
}

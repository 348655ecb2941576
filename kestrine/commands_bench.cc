// Recording from script against the same recording in C++ on the WebGPU library, both on Dawn's
// Null back end in one run:
//   - a frame of 10,000 draws (setPipeline, setBindGroup, draw each), timed from beginRenderPass
//     through end() and finish() (the submit is not timed);
//   - 10,000 writeBuffer calls of 64 bytes, in rounds that time the script and the C++ loop back
//     to back (the ratio is the median of the rounds' ratios, so a machine whose load drifts
//     moves both alike), with where the script's extra time per write goes: the engine's floor
//     (a loop calling a method of the same shape whose fast op does nothing), the identity tests
//     of the queue and the buffer, the reading of the data's bytes (each timed alone in C++ on
//     the same values), and the rest (the op's checks, the error capture, its counts).
// After the runs the script/C++ ratios are printed. Nothing is asserted.
#include <benchmark/benchmark.h>
#include <v8-array-buffer.h>
#include <v8-context.h>
#include <v8-fast-api-calls.h>
#include <v8-isolate.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kestrine/bind_group.h"
#include "kestrine/buffer.h"
#include "kestrine/device.h"
#include "kestrine/error_sink_capture.h"
#include "kestrine/gpu_script_fixture.h"
#include "kestrine/kestrine_test_support.h"
#include "kestrine/queue.h"
#include "kestrine/render_pipeline.h"
#include "kestrine/texture.h"
#include "runtime/runtime.h"

namespace kestrine {
namespace {

constexpr int kDraws = 10000;
constexpr int kWrites = 10000;
constexpr int kWriteRounds = 21;

// The engine's floor of a write: a fast op with the write op's arguments that does nothing.
uint32_t FloorFast(v8::Local<v8::Object> /*receiver*/, v8::Local<v8::Value> /*queue*/,
                   v8::Local<v8::Value> /*buffer*/, double /*offset*/,
                   v8::Local<v8::Value> /*data*/, v8::FastApiCallbackOptions& /*options*/) {
  return 0;
}
void FloorSlow(zrt::OpCall& call) { call.Return(0u); }

zrt::Extension FloorExtension() {
  zrt::Extension ext;
  ext.name = "kestrine_commands_bench";
  ext.entry_point = "ext:kestrine_commands_bench/entry.js";
  ext.modules.push_back(
      {ext.entry_point,
       "import { op_bench_write_floor } from \"ext:core/ops\";\n"
       "globalThis.op_bench_write_floor = op_bench_write_floor;\n"});
  ext.ops = {{"op_bench_write_floor", &FloorSlow, v8::CFunction::Make(&FloorFast)}};
  return ext;
}

// The script fixture's device, outside a test.
class Scene : public testing::GpuScriptTest {
 public:
  Scene() = default;
  void Start() { SetUp(); }
  void Stop() { TearDown(); }
  void AddExtensions(std::vector<zrt::Extension>& extensions) override {
    extensions.push_back(FloorExtension());
  }
  std::string Script(std::string_view body) { return Run(body); }
  std::string Eval(std::string_view source) { return testing::Eval(*runtime_, source); }
  zrt::Runtime& Runtime() { return *runtime_; }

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

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One frame recorded from script, in nanoseconds; the submit is not timed. Empty on failure,
// with the reason in `failure`.
std::optional<double> ScriptFrame(std::string& failure) {
  const auto start = Clock::now();
  const std::string recorded = scene->Eval("globalThis.commands = recordFrame(); 0");
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  const std::string submitted =
      scene->Script("queue.submit([commands]); await queue.onSubmittedWorkDone(); return 0;");
  if (recorded != "0" || submitted != "0") {
    failure = recorded != "0" ? recorded : submitted;
    return std::nullopt;
  }
  return ns;
}

// The same frame in C++, in nanoseconds.
std::optional<double> CppFrame(std::string& failure) {
  device::GPUDevice& device = scene->Global<device::GPUDevice>("device");
  WGPURenderPipeline pipeline =
      scene->Global<render_pipeline::GPURenderPipeline>("drawPipeline").raw();
  WGPUBindGroup group = scene->Global<bind_group::GPUBindGroup>("drawGroup").raw();
  WGPUTextureView view =
      texture::DefaultView(scene->Global<texture::GPUTexture>("drawTarget"));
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
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  if (!error) {
    ErrorCapture capture;
    wgpuQueueSubmit(device.raw_queue(), 1, &commands);
    error = capture.Take();
  }
  wgpuCommandBufferRelease(commands);
  wgpuRenderPassEncoderRelease(pass);
  wgpuCommandEncoderRelease(encoder);
  if (error) {
    failure = error->message;
    return std::nullopt;
  }
  return ns;
}

// Rounds of one script frame and one C++ frame back to back, the two taking turns to go first:
// the ratio is the median of the rounds' ratios, so a machine whose speed drifts moves both
// alike.
void BM_FrameOfDraws(benchmark::State& state) {
  std::vector<double> script_ns, cpp_ns, ratios;
  std::string failure;
  for (int i = 0; i < 5; ++i) {  // warm-up: the frame's functions get optimised
    if (!ScriptFrame(failure) || !CppFrame(failure)) break;
  }
  int round = 0;
  for (auto _ : state) {
    std::optional<double> script, cpp;
    if (round++ % 2 == 0) {
      script = ScriptFrame(failure);
      cpp = script ? CppFrame(failure) : std::nullopt;
    } else {
      cpp = CppFrame(failure);
      script = cpp ? ScriptFrame(failure) : std::nullopt;
    }
    if (!script || !cpp) {
      state.SkipWithError(failure.c_str());
      return;
    }
    script_ns.push_back(*script);
    cpp_ns.push_back(*cpp);
    ratios.push_back(*script / *cpp);
    state.SetIterationTime(*script * 1e-9);
  }
  Timings()["frame/script"] = Median(script_ns);
  Timings()["frame/c++"] = Median(cpp_ns);
  Timings()["frame/ratio"] = Median(ratios);
}
BENCHMARK(BM_FrameOfDraws)->Iterations(41)->UseManualTime()->Unit(benchmark::kMillisecond);

// Nanoseconds per write of each part, one entry per round.
struct WriteRounds {
  std::vector<double> script, cpp, floor, identity, data;
};
WriteRounds g_write;

// Times `work` once, in nanoseconds per write.
template <typename F>
double PerWrite(F&& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kWrites;
}

void BM_WriteBuffer(benchmark::State& state) {
  device::GPUDevice& device = scene->Global<device::GPUDevice>("device");
  WGPUBuffer buffer = scene->Global<buffer::GPUBuffer>("writeTarget").raw();
  const uint8_t bytes[64] = {};
  zrt::Runtime& runtime = scene->Runtime();
  v8::Isolate* isolate = runtime.isolate();
  v8::HandleScope handles(isolate);
  v8::Local<v8::Context> context = runtime.context();
  v8::Context::Scope context_scope(context);
  const auto global = [&](const char* name) {
    return context->Global()
        ->Get(context, v8::String::NewFromUtf8(isolate, name).ToLocalChecked())
        .ToLocalChecked();
  };
  const v8::Local<v8::Value> queue_value = global("queue");
  const v8::Local<v8::Value> buffer_value = global("writeTarget");
  const v8::Local<v8::Value> data_value = global("writeBytes");
  // Warm-up: the loop functions get optimised.
  for (int i = 0; i < 5; ++i) scene->Eval("writeAll(); writeFloor(); 0");
  for (auto _ : state) {
    std::string written;
    const double script = PerWrite([&] { written = scene->Eval("writeAll(); 0"); });
    std::optional<ImplError> error;
    const double cpp = PerWrite([&] {
      // As writeBuffer does: the library reports a refused write during the call.
      ErrorCapture capture;
      for (int i = 0; i < kWrites; ++i) {
        wgpuQueueWriteBuffer(device.raw_queue(), buffer, 0, bytes, sizeof(bytes));
      }
      error = capture.Take();
    });
    const double floor = PerWrite([&] { scene->Eval("writeFloor(); 0"); });
    size_t found = 0;
    const double identity = PerWrite([&] {
      for (int i = 0; i < kWrites; ++i) {
        found += Unwrap<queue::GPUQueue>(queue_value) != nullptr;
        found += Unwrap<buffer::GPUBuffer>(buffer_value) != nullptr;
      }
    });
    const double data = PerWrite([&] {
      uint8_t copy[256];
      for (int i = 0; i < kWrites; ++i) {
        if (!data_value->IsArrayBufferView()) continue;
        auto view = data_value.As<v8::ArrayBufferView>();
        v8::HandleScope copy_handles(view->GetIsolate());  // as the op reads it
        const size_t length = view->ByteLength();
        view->CopyContents(copy, length);
        found += copy[length - 1];
      }
    });
    benchmark::DoNotOptimize(found);
    if (written != "0" || error) {
      state.SkipWithError(error ? error->message.c_str() : written.c_str());
      return;
    }
    g_write.script.push_back(script);
    g_write.cpp.push_back(cpp);
    g_write.floor.push_back(floor);
    g_write.identity.push_back(identity);
    g_write.data.push_back(data);
    state.SetIterationTime(script * kWrites * 1e-9);
  }
  std::vector<double> ratios;
  for (size_t i = 0; i < g_write.script.size(); ++i) {
    ratios.push_back(g_write.script[i] / g_write.cpp[i]);
  }
  Timings()["write/ratio"] = Median(ratios);
}
BENCHMARK(BM_WriteBuffer)
    ->Iterations(kWriteRounds)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Where the script's time per write goes, and what is left above the target.
bool PrintWriteBreakdown(double target) {
  if (!Timings().count("write/ratio")) {
    std::fprintf(stderr, "10,000 writeBuffer of 64 bytes: no ratio, a run failed\n");
    return false;
  }
  const double script = Median(g_write.script), cpp = Median(g_write.cpp);
  const double floor = Median(g_write.floor), identity = Median(g_write.identity);
  const double data = Median(g_write.data);
  const double ratio = Timings()["write/ratio"];
  std::printf("10,000 writeBuffer of 64 bytes: script %.3f ms, C++ %.3f ms, ratio %.2fx (median "
              "of %zu rounds; target at most %.1fx): %s\n",
              script * kWrites / 1e6, cpp * kWrites / 1e6, ratio, g_write.script.size(), target,
              ratio <= target ? "met" : "MISSED");
  std::printf("  per write: script %.1f ns = the library's write %.1f ns + engine floor (loop, "
              "method, fast call) %.1f ns + identity of queue and buffer %.1f ns + reading the "
              "data %.1f ns + the rest (checks, error capture, counts) %.1f ns\n",
              script, cpp, floor, identity, data, script - cpp - floor - identity - data);
  if (ratio > target) {
    std::printf("  above the target by %.1f ns per write; the engine's floor, the two identity "
                "tests (inline reads of the object's map and fields) and the data's copy out of "
                "the engine (five calls into it: the value's kind, the view's length, its "
                "isolate, a handle scope around the engine's copy, the copy), which every such "
                "call pays, are %.1f ns of it\n",
                script - cpp * target, floor + identity + data);
  }
  return true;
}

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
  globalThis.writeBytes = bytes;
  globalThis.writeAll = () => {
    for (let i = 0; i < 10000; ++i) queue.writeBuffer(writeTarget, 0, bytes);
  };
  // The same call shape and wrapper checks as the queue's writeBuffer, onto an op that does
  // nothing.
  const floorQueue = {
    writeBuffer(buffer, bufferOffset, data, dataOffset, size) {
      if (typeof bufferOffset === "number" && bufferOffset >= 0 &&
          bufferOffset <= 9007199254740991 && bufferOffset === Math.trunc(bufferOffset) &&
          (dataOffset === undefined || dataOffset === 0) && size === undefined &&
          op_bench_write_floor(this, buffer, bufferOffset, data) === 0) {
        return undefined;
      }
      throw new Error("declined");
    },
  };
  globalThis.writeFloor = () => {
    for (let i = 0; i < 10000; ++i) floorQueue.writeBuffer(writeTarget, 0, bytes);
  };
  return 'ready';
)js";

// False when a timing is missing (its run failed): then no ratio.
bool PrintFrameRatio(double target) {
  auto& timings = Timings();
  if (!timings.count("frame/ratio")) {
    std::fprintf(stderr, "frame of 10,000 draws: no ratio, a run failed\n");
    return false;
  }
  const double ratio = timings["frame/ratio"];
  std::printf("frame of 10,000 draws: script %.3f ms, C++ %.3f ms, ratio %.2fx (median of the "
              "rounds' ratios; target at most %.1fx): %s\n",
              timings["frame/script"] / 1e6, timings["frame/c++"] / 1e6, ratio, target,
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
  bool ratios = kestrine::PrintFrameRatio(2.0);
  ratios &= kestrine::PrintWriteBreakdown(1.5);
  kestrine::scene = nullptr;
  scene.Stop();
  benchmark::Shutdown();
  return ratios ? 0 : 1;
}

// A 16 MiB upload through a buffer mapped at creation, on Dawn's Null back end: from script
// through the binding (createBuffer, getMappedRange, a typed-array copy, unmap, destroy, an empty
// submit) against the same calls made directly in C++. Prints the script/C++ ratio of the two;
// the target is 1.2 or less.
//
// Each upload ends with a submit, as a frame would: the library gives an unmapped buffer's memory
// back only at the next submit, and the Null device refuses a new mapping once 512 MiB are held
// (after about 32 uploads without one), handing back no buffer at all.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kestrine/gpu_script_fixture.h"
#include "kestrine/kestrine_test_support.h"
#include "platform/gpu/adapter.h"
#include "platform/gpu/device.h"
#include "platform/gpu/instance.h"

namespace {

constexpr uint64_t kUploadSize = 16 << 20;

// The script fixture's runtime and device, outside a test.
class ScriptDevice : public kestrine::testing::GpuScriptTest {
 public:
  ScriptDevice() { SetUp(); }
  ~ScriptDevice() override { TearDown(); }
  void TestBody() override {}
  using GpuScriptTest::Run;
  zrt::Runtime& rt() { return *runtime_; }
};

void BM_UploadFromScript(benchmark::State& state) {
  ScriptDevice device;
  const std::string ready = device.Run(R"js(
    globalThis.data = new Uint8Array(16 << 20).fill(7);
    globalThis.upload = () => {
      const b = device.createBuffer({size: 16 << 20, usage: GPUBufferUsage.COPY_SRC,
                                     mappedAtCreation: true});
      new Uint8Array(b.getMappedRange()).set(data);
      b.unmap();
      b.destroy();
      device.queue.submit([]);
      return 'ok';
    };
    return upload();
  )js");
  if (ready != "ok") {
    state.SkipWithError(ready.c_str());
    return;
  }
  for (auto _ : state) {
    const std::string result = kestrine::testing::Eval(device.rt(), "upload()");
    if (result != "ok") {
      state.SkipWithError(result.c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kUploadSize));
}
BENCHMARK(BM_UploadFromScript)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_UploadFromCpp(benchmark::State& state) {
  auto instance = zplatform::gpu::CreateInstance();
  if (!instance.ok()) {
    state.SkipWithError(instance.error().Text().c_str());
    return;
  }
  auto adapter =
      zplatform::gpu::RequestAdapter(instance.value().get(), zplatform::gpu::Backend::kNull);
  if (!adapter.ok()) {
    state.SkipWithError(adapter.error().Text().c_str());
    return;
  }
  // The script's device reports the library's errors as events; this one must not swallow them.
  std::string error;
  zplatform::gpu::DeviceOptions options;
  options.hooks.on_uncaptured_error = [&error](WGPUErrorType, std::string_view message) {
    if (error.empty()) error = message;
  };
  auto device = zplatform::gpu::CreateDevice(instance.value().get(), adapter.value().get(),
                                             std::move(options));
  if (!device.ok()) {
    state.SkipWithError(device.error().Text().c_str());
    return;
  }
  zplatform::gpu::QueueHandle queue(wgpuDeviceGetQueue(device.value().get()));
  std::vector<uint8_t> data(kUploadSize, 7);
  WGPUBufferDescriptor descriptor{};
  descriptor.usage = WGPUBufferUsage_CopySrc;
  descriptor.size = kUploadSize;
  descriptor.mappedAtCreation = 1;
  for (auto _ : state) {
    // As createBuffer does: no buffer at all means the mapping could not be allocated.
    zplatform::gpu::BufferHandle buffer(
        wgpuDeviceCreateBuffer(device.value().get(), &descriptor));
    if (!buffer) {
      state.SkipWithError("the library allocated no mapping for the buffer");
      break;
    }
    void* range = wgpuBufferGetMappedRange(buffer.get(), 0, WGPU_WHOLE_MAP_SIZE);
    if (range == nullptr) {
      state.SkipWithError("the library refused the mapped range");
      break;
    }
    std::memcpy(range, data.data(), data.size());
    wgpuBufferUnmap(buffer.get());
    wgpuBufferDestroy(buffer.get());
    wgpuQueueSubmit(queue.get(), 0, nullptr);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kUploadSize));
}
BENCHMARK(BM_UploadFromCpp)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Keeps each benchmark's median time per iteration for the ratio: the uploads are dominated by
// the library zeroing fresh memory, whose cost swings with the machine's load.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) failed_ = true;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        times_[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // False when a run failed or a median is missing: no ratio then, and the run counts as failed.
  bool PrintRatio() const {
    auto script = times_.find("BM_UploadFromScript");
    auto cpp = times_.find("BM_UploadFromCpp");
    if (failed_ || script == times_.end() || cpp == times_.end() || cpp->second <= 0) {
      std::fprintf(stderr, "16 MiB mappedAtCreation upload: no ratio, a run failed\n");
      return false;
    }
    std::printf("16 MiB mappedAtCreation upload, script / C++ (medians): %.2fx (target 1.2x)\n",
                script->second / cpp->second);
    return true;
  }

 private:
  std::map<std::string, double> times_;
  bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const bool ratio = reporter.PrintRatio();
  benchmark::Shutdown();
  return ratio ? 0 : 1;
}

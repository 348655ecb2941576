// An idle wait for GPU work on lavapipe: CPU time the whole process spends while the script
// thread waits for a work-done or a map (the device thread posting the submit and polling the
// library until the callback fires) against the same wait done with the library's own blocking
// wgpuInstanceWaitAny. The window runs from the submit to the completion in both, so the GPU
// work (lavapipe runs it on the CPU) is in both; what differs is the cost of waiting.
//
// Needs the lavapipe environment (VK_DRIVER_FILES, LD_LIBRARY_PATH, XDG_RUNTIME_DIR), as the
// lavapipe tests get it from CMake.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestrine/async_ops.h"
#include "kestrine/device_lost.h"
#include "kestrine/release.h"
#include "kestrine/worker.h"
#include "kestrine/worker_jobs.h"
#include "platform/gpu/adapter.h"
#include "platform/gpu/device.h"
#include "platform/gpu/future_wait.h"
#include "platform/gpu/instance.h"
#include "platform/gpu/string_view.h"

namespace kestrine {
namespace {

namespace gpu = zplatform::gpu;
using Clock = std::chrono::steady_clock;

// One dispatch of 64 workgroups with 64 invocations each writes 4096 floats, one per invocation.
// At 4 bytes each the storage and readback buffers are 16384 bytes.
constexpr uint64_t kWords = 64 * 64;
// About 100 ms of lavapipe time for one dispatch of 64 workgroups.
constexpr const char* kShader =
    "@group(0) @binding(0) var<storage, read_write> out: array<f32>;\n"
    "@compute @workgroup_size(64) fn main(@builtin(global_invocation_id) id: vec3u) {\n"
    "  var x = f32(id.x);\n"
    "  for (var i = 0u; i < 20000u; i++) { x = sin(x) * 1.0001 + 0.5; }\n"
    "  out[id.x] = x;\n"
    "}\n";

// Sums user and system time over all threads of the process, so the device thread's polling and
// the driver's own threads count too. For example, 1 s and 250000 us of user time with 0 s and
// 500000 us of system time give 1.75.
double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// There is no script loop here, so tasks are dropped. Error flushes and loss reports sent through
// the spawner therefore never run, and the completion callbacks that the benchmarks sleep on must
// not depend on it.
class NoTasks final : public TaskSpawner {
 public:
  void Spawn(ScriptTask) override {}
};

// Stands where a script's device object would be; an uncaptured error that reaches it is
// discarded.
class NoTarget final : public DeviceEventTarget {
 public:
  void DispatchUncapturedError(GPUError) override {}
};

// A flag the script thread sleeps on until a callback sets it.
class Signal {
 public:
  void Set() {
    {
      std::lock_guard lock(mutex_);
      set_ = true;
    }
    cv_.notify_all();
  }
  // The predicate covers a Set that came before the wait as well as spurious wake-ups. Clearing
  // the flag lets one Signal serve every iteration of a benchmark.
  void WaitAndReset() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return set_; });
    set_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

// Holds one device with its worker, pipeline and buffers, which the four benchmarks share. Work
// can go in through the device thread with SubmitPosted or straight from the calling thread with
// SubmitInline; both record the same commands, so only the submit and the wait differ.
class Lavapipe {
 public:
  // Each step needs the handles of the ones before it. If the instance, adapter or device cannot
  // be had, the text goes to error and worker_ stays null, which the destructor checks.
  bool Open(std::string* error) {
    auto instance = gpu::CreateInstance();
    if (!instance.ok()) return Fail(instance.error().Text(), error);
    instance_ = std::move(instance).value();
    auto adapter = gpu::RequestAdapter(instance_.get(), gpu::Backend::kVulkan);
    if (!adapter.ok()) return Fail(adapter.error().Text(), error);
    adapter_ = std::move(adapter).value();
    signals_ = DeviceSignals::Create();
    gpu::DeviceOptions options;
    options.hooks = signals_->Hooks();
    auto device = gpu::CreateDevice(instance_.get(), adapter_.get(), std::move(options));
    if (!device.ok()) return Fail(device.error().Text(), error);
    device_ = std::move(device).value();
    queue_ = gpu::QueueHandle(wgpuDeviceGetQueue(device_.get()));
    worker_ = DeviceWorker::Start({std::make_shared<NoTasks>(), InstancePoll(instance_.get())});
    worker_->error_sink().SetDeviceObject(std::make_shared<NoTarget>());
    signals_->Connect(worker_);
    return MakePipeline();
  }

  ~Lavapipe() {
    // Without a worker no job was ever posted, and the handles release themselves. Otherwise the
    // queue and then the device go through the worker, because posted jobs may still be using
    // them.
    if (!worker_) return;
    ReleaseQueue(*worker_, std::move(queue_));
    ReleaseDevice(*worker_, std::move(device_));
  }

  // The dispatch, and (for maps) the copy of its result into the readback buffer.
  gpu::CommandBufferHandle Record(bool copy) {
    // A command buffer can be submitted only once, so a new one is recorded for each iteration,
    // inside the measured window on both sides.
    gpu::CommandEncoderHandle encoder(wgpuDeviceCreateCommandEncoder(device_.get(), nullptr));
    gpu::ComputePassEncoderHandle pass(wgpuCommandEncoderBeginComputePass(encoder.get(), nullptr));
    wgpuComputePassEncoderSetPipeline(pass.get(), pipeline_.get());
    wgpuComputePassEncoderSetBindGroup(pass.get(), 0, group_.get(), 0, nullptr);
    wgpuComputePassEncoderDispatchWorkgroups(pass.get(), 64, 1, 1);
    wgpuComputePassEncoderEnd(pass.get());
    if (copy) {
      wgpuCommandEncoderCopyBufferToBuffer(encoder.get(), storage_.get(), 0, readback_.get(), 0,
                                           kWords * 4);
    }
    return gpu::CommandBufferHandle(wgpuCommandEncoderFinish(encoder.get(), nullptr));
  }

  // Through the device thread: the submit posted, the wait a sleep until the callback.
  void SubmitPosted(bool copy) {
    // Recording happens on the calling thread and only the submit is posted. The shared cell
    // carries the command buffer over to the job, which may run after this function has returned.
    auto cell = std::make_shared<CommandBufferCell>();
    cell->Set(Record(copy));
    PostSubmit(*worker_, queue_.get(), {cell});
  }

  void SubmitInline(bool copy) {
    gpu::CommandBufferHandle command_buffer = Record(copy);
    WGPUCommandBuffer raw = command_buffer.get();
    wgpuQueueSubmit(queue_.get(), 1, &raw);
  }

  DeviceWorker& worker() { return *worker_; }
  WGPUInstance instance() const { return instance_.get(); }
  WGPUQueue queue() const { return queue_.get(); }
  WGPUBuffer readback() const { return readback_.get(); }

 private:
  static bool Fail(std::string text, std::string* error) {
    *error = std::move(text);
    return false;
  }

  bool MakePipeline() {
    WGPUShaderSourceWGSL wgsl{};
    wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
    wgsl.code = gpu::ToWgpuStringView(kShader);
    WGPUShaderModuleDescriptor module_descriptor{};
    module_descriptor.nextInChain = &wgsl.chain;
    gpu::ShaderModuleHandle module(wgpuDeviceCreateShaderModule(device_.get(), &module_descriptor));
    WGPUComputePipelineDescriptor pipeline_descriptor{};
    // No pipeline layout is given, so the library derives one from the shader; the bind group
    // below has to take its layout from the finished pipeline.
    pipeline_descriptor.compute.module = module.get();
    pipeline_descriptor.compute.entryPoint = gpu::ToWgpuStringView("main");
    pipeline_ = gpu::ComputePipelineHandle(
        wgpuDeviceCreateComputePipeline(device_.get(), &pipeline_descriptor));
    WGPUBufferDescriptor storage{};
    storage.usage = WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc;
    storage.size = kWords * 4;
    storage_ = gpu::BufferHandle(wgpuDeviceCreateBuffer(device_.get(), &storage));
    WGPUBufferDescriptor readback{};
    // WebGPU allows MapRead together with CopyDst only, so the shader cannot write to this buffer
    // directly and the result has to be copied into it.
    readback.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
    readback.size = kWords * 4;
    readback_ = gpu::BufferHandle(wgpuDeviceCreateBuffer(device_.get(), &readback));
    gpu::BindGroupLayoutHandle layout(wgpuComputePipelineGetBindGroupLayout(pipeline_.get(), 0));
    WGPUBindGroupEntry entry{};
    entry.binding = 0;
    entry.buffer = storage_.get();
    // Binds from offset 0 to the end of the buffer, all 16384 bytes.
    entry.size = WGPU_WHOLE_SIZE;
    WGPUBindGroupDescriptor group{};
    group.layout = layout.get();
    group.entryCount = 1;
    group.entries = &entry;
    group_ = gpu::BindGroupHandle(wgpuDeviceCreateBindGroup(device_.get(), &group));
    return pipeline_ && group_;
  }

  // Members are destroyed in reverse order, so the instance goes last, after everything made from
  // it.
  gpu::InstanceHandle instance_;
  gpu::AdapterHandle adapter_;
  std::shared_ptr<DeviceSignals> signals_;
  gpu::Device device_;
  gpu::QueueHandle queue_;
  std::shared_ptr<DeviceWorker> worker_;
  gpu::ComputePipelineHandle pipeline_;
  gpu::BufferHandle storage_;
  gpu::BufferHandle readback_;
  gpu::BindGroupHandle group_;
};

Lavapipe* Shared(benchmark::State& state) {
  // Opened by the first benchmark that asks and reused by the later ones. Once an error text is
  // stored, opening is not tried again: each benchmark is skipped with that text and gets null, on
  // which it must return.
  static std::unique_ptr<Lavapipe> lavapipe;
  static std::string error;
  if (!lavapipe && error.empty()) {
    auto opened = std::make_unique<Lavapipe>();
    if (opened->Open(&error)) lavapipe = std::move(opened);
  }
  if (!lavapipe) state.SkipWithError(error.c_str());
  return lavapipe.get();
}

// Why a wait failed; empty when the work completed.
using WaitError = std::optional<std::string>;

// Times one wait per iteration: wall time as the iteration time, process CPU as a counter. A
// wait that fails ends the run: a failed wait takes no time worth comparing.
template <typename Wait>
void Measure(benchmark::State& state, Wait&& wait) {
  double cpu_total = 0;
  for (auto _ : state) {
    // The CPU clock is read before the wall clock starts and again after it stops, so the CPU
    // window encloses the timed one.
    const double cpu_start = ProcessCpuSeconds();
    const auto wall_start = Clock::now();
    const WaitError error = wait();
    const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
    cpu_total += ProcessCpuSeconds() - cpu_start;
    // The benchmarks are registered with UseManualTime, so this value is what gets reported as
    // their time.
    state.SetIterationTime(wall);
    if (error) {
      state.SkipWithError(error->c_str());
      break;
    }
  }
  // Average per iteration in milliseconds: 0.4 s of CPU time over 20 iterations gives 20.
  state.counters["cpu_ms"] =
      benchmark::Counter(cpu_total * 1e3 / static_cast<double>(state.iterations()));
}

void BM_WorkDone_DeviceThread(benchmark::State& state) {
  Lavapipe* gpu = Shared(state);
  if (gpu == nullptr) return;
  Signal done;
  Measure(state, [&]() -> WaitError {
    // The submit has to be posted before the work-done request, so that the request covers it.
    gpu->SubmitPosted(false);
    WorkDoneResult result;
    OnSubmittedWorkDone(gpu->worker(), gpu->queue(), [&](WorkDoneResult r) {
      result = std::move(r);
      done.Set();
    });
    // The callback writes to result and done by reference, so the lambda must not return before it
    // has fired. The signal's mutex also orders the write to result before the read below.
    done.WaitAndReset();
    return result;
  });
}

void BM_WorkDone_BlockingWaitAny(benchmark::State& state) {
  Lavapipe* gpu = Shared(state);
  if (gpu == nullptr) return;
  Measure(state, [&]() -> WaitError {
    gpu->SubmitInline(false);
    // Starts at a value that is no real outcome, so a callback that never ran counts as a failure.
    WGPUQueueWorkDoneStatus status = WGPUQueueWorkDoneStatus_Force32;
    WGPUQueueWorkDoneCallbackInfo info{};
    // In this mode the callback fires only inside the wait call below, on this thread, where
    // status is still alive. It is a plain function pointer and cannot capture, so the address
    // travels in userdata1.
    info.mode = WGPUCallbackMode_WaitAnyOnly;
    info.callback = [](WGPUQueueWorkDoneStatus s, WGPUStringView, void* out, void*) {
      *static_cast<WGPUQueueWorkDoneStatus*>(out) = s;
    };
    info.userdata1 = &status;
    const WGPUFuture future = wgpuQueueOnSubmittedWorkDone(gpu->queue(), info);
    if (zb::Status waited = gpu::WaitFor(gpu->instance(), future, std::chrono::seconds(60));
        !waited.ok()) {
      return waited.error().Text();
    }
    if (status != WGPUQueueWorkDoneStatus_Success) return "the submitted work did not complete";
    return std::nullopt;
  });
}

void BM_Map_DeviceThread(benchmark::State& state) {
  Lavapipe* gpu = Shared(state);
  if (gpu == nullptr) return;
  Signal done;
  Measure(state, [&]() -> WaitError {
    gpu->SubmitPosted(true);
    BufferMapping mapping;
    MapAsyncResult result;
    MapAsync(gpu->worker(), gpu->readback(), mapping, 1, 0, std::nullopt,
             [&](MapAsyncResult r) {
               result = std::move(r);
               done.Set();
             });
    done.WaitAndReset();
    // A value here is an error: the buffer was not mapped, so there is nothing to unmap.
    if (result) return result->message;
    // A mapped buffer cannot be used in a submit, and the next iteration copies into this one
    // again.
    UnmapBuffer(gpu->worker(), gpu->readback());
    return std::nullopt;
  });
}

void BM_Map_BlockingWaitAny(benchmark::State& state) {
  Lavapipe* gpu = Shared(state);
  if (gpu == nullptr) return;
  // Jobs left by an earlier benchmark, such as its last unmap of the same readback buffer, must
  // finish before this thread submits and maps directly.
  gpu->worker().Drain();
  Measure(state, [&]() -> WaitError {
    gpu->SubmitInline(true);
    WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Force32;
    WGPUBufferMapCallbackInfo info{};
    info.mode = WGPUCallbackMode_WaitAnyOnly;
    info.callback = [](WGPUMapAsyncStatus s, WGPUStringView, void* out, void*) {
      *static_cast<WGPUMapAsyncStatus*>(out) = s;
    };
    info.userdata1 = &status;
    const WGPUFuture future =
        wgpuBufferMapAsync(gpu->readback(), WGPUMapMode_Read, 0, kWords * 4, info);
    if (zb::Status waited = gpu::WaitFor(gpu->instance(), future, std::chrono::seconds(60));
        !waited.ok()) {
      return waited.error().Text();
    }
    if (status != WGPUMapAsyncStatus_Success) return "the readback buffer was not mapped";
    // Unmapped within the measured window, as in the device-thread variant, and needed before the
    // next copy.
    wgpuBufferUnmap(gpu->readback());
    return std::nullopt;
  });
}

// The count is fixed at 20 for all four, so each average covers the same number of dispatches; at
// about 100 ms each that is roughly 2 s per benchmark.
BENCHMARK(BM_WorkDone_DeviceThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_WorkDone_BlockingWaitAny)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK(BM_Map_DeviceThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Map_BlockingWaitAny)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace kestrine

BENCHMARK_MAIN();

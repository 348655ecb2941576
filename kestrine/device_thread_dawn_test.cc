// The device machinery on the real WebGPU library: Dawn's Null back end (validation only), and,
// built with KESTRINE_TEST_VULKAN, Vulkan over lavapipe. Errors come from real validation,
// reach the machinery through the device's uncaptured-error callback and its captures, and
// travel across the two threads with jobs held back on purpose.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kestrine/async_ops.h"
#include "kestrine/device_lost.h"
#include "kestrine/error_sink_capture.h"
#include "kestrine/release.h"
#include "kestrine/worker.h"
#include "kestrine/worker_testing.h"
#include "kestrine/worker_jobs.h"
#include "platform/gpu/adapter.h"
#include "platform/gpu/device.h"
#include "platform/gpu/instance.h"
#include "platform/gpu/string_view.h"

namespace kestrine {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::RecordingResolver;
using testing::RecordingTarget;
using testing::ScriptSide;
using testing::Settled;
using zplatform::gpu::BufferHandle;
using zplatform::gpu::CommandEncoderHandle;
using zplatform::gpu::QueueHandle;

// The fixture's name tells the two builds' tests apart.
#if KESTRINE_TEST_VULKAN
constexpr zplatform::gpu::Backend kBackend = zplatform::gpu::Backend::kVulkan;
#define KESTRINE_DEVICE_TEST LavapipeDeviceTest
#else
constexpr zplatform::gpu::Backend kBackend = zplatform::gpu::Backend::kNull;
#define KESTRINE_DEVICE_TEST NullDeviceTest
#endif

// Time the script thread gets to reach its blocking call while the gate is still shut. If the gate
// opened sooner the expectations would still hold, but the wait would go unexercised.
constexpr auto kOpenDelay = 30ms;

bool Contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

class KESTRINE_DEVICE_TEST : public ::testing::Test {
 protected:
  void SetUp() override {
    auto instance = zplatform::gpu::CreateInstance();
    ASSERT_TRUE(instance.ok()) << instance.error().Text();
    instance_ = std::move(instance).value();
    auto adapter = zplatform::gpu::RequestAdapter(instance_.get(), kBackend);
    ASSERT_TRUE(adapter.ok()) << adapter.error().Text();
    adapter_ = std::move(adapter).value();
    Open();
  }

  void TearDown() override { Close(); }

  // The hooks have to be in the options when the device is created, yet the worker they report to
  // is started only afterwards; signals_ bridges the two. A failed ASSERT returns with worker_
  // still null, the state Close() checks for.
  void Open() {
    tasks_ = std::make_shared<ScriptTaskQueue>();
    signals_ = DeviceSignals::Create();
    zplatform::gpu::DeviceOptions options;
    options.label = "device thread test";
    options.hooks = signals_->Hooks();
    auto device = zplatform::gpu::CreateDevice(instance_.get(), adapter_.get(), std::move(options));
    ASSERT_TRUE(device.ok()) << device.error().Text();
    device_ = std::move(device).value();
    queue_ = QueueHandle(wgpuDeviceGetQueue(device_.get()));
    worker_ = DeviceWorker::Start({tasks_, InstancePoll(instance_.get())});
    worker_->error_sink().SetDeviceObject(std::make_shared<RecordingTarget>(&script_));
    worker_->error_sink().SetLostResolver(std::make_unique<RecordingResolver>(&script_));
    // Comes last, once the sink has both its target and its resolver, so a report passed on to the
    // worker finds them in place.
    signals_->Connect(worker_);
  }

  // The release order of the binding: queue and device wait for the posted jobs first.
  void Close() {
    // Null when SetUp stopped early, and also when a test has already called Close() itself;
    // TearDown's second call then does nothing.
    if (!worker_) return;
    ReleaseQueue(*worker_, std::move(queue_));
    ReleaseDevice(*worker_, std::move(device_));
    // Both releases above go through the worker, so the fixture's reference to it is dropped only
    // after them.
    worker_.reset();
  }

  void RunTasks() {
    // Repeats until a pass runs nothing, so a task queued by another task runs too. Errors raised
    // by posted jobs need a Drain(), or another wait for those jobs, beforehand.
    while (tasks_->RunPending() > 0) {
    }
  }

  std::vector<std::string> Uncaptured() const {
    std::vector<std::string> messages;
    for (const GPUError& error : script_.uncaptured) messages.push_back(error.message);
    return messages;
  }

  BufferHandle MakeBuffer(WGPUBufferUsage usage, uint64_t size = 256) {
    WGPUBufferDescriptor descriptor{};
    descriptor.usage = usage;
    descriptor.size = size;
    // A refused descriptor does not show in the return value: WebGPU reports the error through the
    // device and hands back an invalid buffer.
    return BufferHandle(wgpuDeviceCreateBuffer(device_.get(), &descriptor));
  }

  // createBuffer with a usage the library refuses, reported as the binding does it.
  BufferHandle CreateInvalidBufferInline() {
    std::optional<ImplError> error;
    BufferHandle buffer;
    {
      ErrorCapture capture;
      // WebGPU lets MapRead combine only with CopyDst and MapWrite only with CopySrc, so asking
      // for both is a sure validation error.
      buffer = MakeBuffer(WGPUBufferUsage_MapRead | WGPUBufferUsage_MapWrite);
      error = capture.Take();
    }
    EXPECT_TRUE(error.has_value());
    // Outside the block, so the capture covers the create call alone. With a failing job still
    // queued this call blocks until that job has reported, which keeps errors in call order; a
    // test must therefore have arranged for its gate to open before it gets here.
    ReportInline(*worker_, InlineOp::kCreateBuffer, std::move(error));
    return buffer;
  }

  // An encoder whose finish fails: a copy out of range of its buffers.
  CommandEncoderHandle MakeFailingEncoder() {
    BufferHandle small = MakeBuffer(WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst, 16);
    CommandEncoderHandle encoder(wgpuDeviceCreateCommandEncoder(device_.get(), nullptr));
    // Asks for 4096 bytes of a 16-byte buffer. WebGPU holds encoding errors back until the encoder
    // is finished, so the error appears where the finish job runs, not here.
    wgpuCommandEncoderCopyBufferToBuffer(encoder.get(), small.get(), 0, small.get(), 0, 4096);
    return encoder;
  }

  std::shared_ptr<CommandBufferCell> Finish(WGPUCommandEncoder encoder) {
    // Shared between the caller and the finish job: it is empty until that job has run, yet can
    // already be passed to PostSubmit, which is queued behind it.
    auto cell = std::make_shared<CommandBufferCell>();
    PostEncoderFinish(*worker_, encoder, std::nullopt, cell);
    return cell;
  }

  zplatform::gpu::InstanceHandle instance_;
  zplatform::gpu::AdapterHandle adapter_;
  // The recording target and resolver hold its address, so it is declared before worker_ and
  // destroyed after it.
  ScriptSide script_;
  std::shared_ptr<ScriptTaskQueue> tasks_;
  std::shared_ptr<DeviceSignals> signals_;
  zplatform::gpu::Device device_;
  QueueHandle queue_;
  std::shared_ptr<DeviceWorker> worker_;
};

TEST_F(KESTRINE_DEVICE_TEST, ACapturedErrorIsTheCallersAndAnUnclaimedOneStillArrives) {
  {
    ErrorCapture capture;
    BufferHandle refused = MakeBuffer(WGPUBufferUsage_MapRead | WGPUBufferUsage_MapWrite);
    std::optional<ImplError> error = capture.Take();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->type, WGPUErrorType_Validation);
  }
  // The captured error must have left no trace in the worker; this is checked before the second
  // buffer raises an error of its own.
  EXPECT_FALSE(worker_->shared()->errors_pending());

  BufferHandle unclaimed = MakeBuffer(WGPUBufferUsage_MapRead | WGPUBufferUsage_MapWrite);
  // Delivery to the script side is itself a task, so the list stays empty until the tasks run.
  RunTasks();
  ASSERT_EQ(script_.uncaptured.size(), 1u);
  EXPECT_EQ(script_.uncaptured[0].kind, GPUError::Kind::kValidation);
}

// A posted job reports to the scopes open when it was posted, not when it runs. The finish and the
// submit are posted under the outer scope but run after the inner one is pushed: the finish error
// still lands in the outer scope, the submit error finds it already filled, and the buffer error
// goes to the inner scope.
TEST_F(KESTRINE_DEVICE_TEST, ErrorsReachScopesInCallOrderAcrossTheThreads) {
  CommandEncoderHandle failing = MakeFailingEncoder();
  Gate gate;
  worker_->Post({gate.Job(), {}});
  worker_->PushErrorScope(GPUErrorFilter::kValidation);
  auto cell = Finish(failing.get());        // the scope's first error
  PostSubmit(*worker_, queue_.get(), {cell});  // a second one: dropped by the scope
  worker_->PushErrorScope(GPUErrorFilter::kValidation);
  // Shows that the jobs really are still held back; otherwise the ordering below would prove
  // nothing.
  ASSERT_FALSE(worker_->IsIdle());
  gate.OpenAfter(kOpenDelay);

  // Found on the script thread while the finish still waits: reported after it, to the
  // innermost scope.
  BufferHandle invalid = CreateInvalidBufferInline();
  // The gate can only be open here if the inline report waited for the posted finish.
  EXPECT_TRUE(gate.is_open());
  // Scopes pop innermost first, so this one must hold the buffer error and the next one the finish
  // error.
  PoppedScope inner = worker_->PopErrorScope();
  PoppedScope outer = worker_->PopErrorScope();
  ASSERT_TRUE(inner.error.has_value());
  ASSERT_TRUE(outer.error.has_value());
  EXPECT_TRUE(Contains(inner.error->message, "usage")) << inner.error->message;
  EXPECT_TRUE(Contains(outer.error->message, "CopyBufferToBuffer") ||
              Contains(outer.error->message, "opyBufferToBuffer"))
      << outer.error->message;
  RunTasks();
  EXPECT_TRUE(script_.uncaptured.empty());
}

TEST_F(KESTRINE_DEVICE_TEST, APoppedScopeWaitsForItsOutstandingJobs) {
  CommandEncoderHandle failing = MakeFailingEncoder();
  Gate gate;
  worker_->Post({gate.Job(), {}});
  worker_->PushErrorScope(GPUErrorFilter::kValidation);
  auto cell = Finish(failing.get());
  gate.OpenAfter(kOpenDelay);
  PoppedScope popped = worker_->PopErrorScope();
  EXPECT_TRUE(gate.is_open());
  ASSERT_TRUE(popped.error.has_value());
  // A failed finish fills the cell as well, with an invalid command buffer.
  EXPECT_TRUE(cell->has_value());
}

TEST_F(KESTRINE_DEVICE_TEST, UncapturedErrorsFireInCallOrder) {
  CommandEncoderHandle failing = MakeFailingEncoder();
  BufferHandle not_writable = MakeBuffer(WGPUBufferUsage_CopySrc);
  Gate first;
  worker_->Post({first.Job(), {}});
  auto cell = Finish(failing.get());                           // 1: posted
  // Has to be scheduled before the inline error: that call blocks this thread, and a gate to be
  // opened after it would stay shut for good.
  first.OpenAfter(kOpenDelay);
  BufferHandle invalid = CreateInvalidBufferInline();          // 2: inline, waits for 1
  // The inline report has already waited out the first gate, so a fresh one is needed to hold back
  // the write.
  Gate second;
  worker_->Post({second.Job(), {}});
  const uint8_t bytes[4] = {};
  WriteBuffer(*worker_, queue_.get(), not_writable.get(), 0, bytes);  // 3: posted
  second.Open();
  // Waits until the write has run and raised its error, so that RunTasks() finds all three.
  worker_->Drain();
  RunTasks();
  const std::vector<std::string> messages = Uncaptured();
  ASSERT_EQ(messages.size(), 3u);
  // Leaves out the first letter so that either capitalisation of the command's name matches.
  EXPECT_TRUE(Contains(messages[0], "opyBufferToBuffer")) << messages[0];
  EXPECT_TRUE(Contains(messages[1], "usage")) << messages[1];
  EXPECT_TRUE(Contains(messages[2], "CopyDst")) << messages[2];
}

TEST_F(KESTRINE_DEVICE_TEST, WorkDoneAndMapCompleteThroughTheLibrarysCallbacks) {
  Settled<WorkDoneResult> done;
  OnSubmittedWorkDone(*worker_, queue_.get(), done.Sink());
  EXPECT_EQ(done.Wait(), std::nullopt);

  BufferHandle readable = MakeBuffer(WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
  BufferMapping mapping;
  Settled<MapAsyncResult> mapped;
  MapAsync(*worker_, readable.get(), mapping, 1, 0, std::nullopt, mapped.Sink());
  EXPECT_EQ(mapped.Wait(), std::nullopt);
  // Wait() can be called again for the same result. The mapping counts as mapped only after this
  // script-side step.
  FinishMapAsync(mapped.Wait(), MapMode::kRead, mapping);
  EXPECT_EQ(mapping.state, MapState::kMapped);
  UnmapBuffer(*worker_, readable.get());
}

TEST_F(KESTRINE_DEVICE_TEST, AMapTheLibraryRefusesRejectsWithTheRefusalOnBothRoads) {
  BufferHandle not_mappable = MakeBuffer(WGPUBufferUsage_CopyDst);
  worker_->PushErrorScope(GPUErrorFilter::kValidation);
  BufferMapping mapping;
  Settled<MapAsyncResult> inline_map;
  MapAsync(*worker_, not_mappable.get(), mapping, 1, 0, std::nullopt, inline_map.Sink());
  // With nothing queued the refusal arrives before MapAsync returns, so no waiting is needed.
  ASSERT_TRUE(inline_map.ready());
  EXPECT_EQ(inline_map.Wait()->message, "validation error occurred");
  // The refusal shows twice: as the promise's rejection and as a validation error in the scope.
  EXPECT_TRUE(worker_->PopErrorScope().error.has_value());

  Gate gate;
  // Keeps the device thread occupied, which forces the second map onto the posted road.
  worker_->Post({gate.Job(), {}});
  worker_->PushErrorScope(GPUErrorFilter::kValidation);
  Settled<MapAsyncResult> posted_map;
  MapAsync(*worker_, not_mappable.get(), mapping, 1, 0, std::nullopt, posted_map.Sink());
  gate.Open();
  EXPECT_EQ(posted_map.Wait()->message, "validation error occurred");
  EXPECT_TRUE(worker_->PopErrorScope().error.has_value());
}

TEST_F(KESTRINE_DEVICE_TEST, DestroyResolvesTheLostPromiseOnceWithDestroyed) {
  DestroyDevice(*worker_, device_.get());  // the library reports the loss too, from inside
  RunTasks();
  // Comparing the whole list checks the count as well as the reason: a second report from the
  // library's callback would add an entry.
  EXPECT_EQ(script_.lost, std::vector<LostReason>{LostReason::kDestroyed});
  EXPECT_TRUE(worker_->lost());
}

TEST_F(KESTRINE_DEVICE_TEST, TheLibrarysOwnLossReportReachesTheLostPromise) {
  wgpuDeviceDestroy(device_.get());  // not through the binding: only the callback tells
  // The callback's report takes effect only when the script tasks run, so the worker does not
  // count as lost yet.
  EXPECT_FALSE(worker_->lost());
  RunTasks();
  EXPECT_EQ(script_.lost, std::vector<LostReason>{LostReason::kDestroyed});
}

TEST_F(KESTRINE_DEVICE_TEST, ReleasingTheDeviceAtTeardownIsNotALoss) {
  Close();
  // Gives a wrongly queued loss report the chance to show; without it the list would be empty in
  // either case.
  RunTasks();
  EXPECT_TRUE(script_.lost.empty());
}

#if KESTRINE_TEST_VULKAN
// A compute pass that writes `value` into every word of a storage buffer, long enough on
// lavapipe that the map and work-done requests wait for real GPU work.
TEST_F(KESTRINE_DEVICE_TEST, AMapPostedBehindRealGpuWorkReadsWhatTheGpuWrote) {
  // `x & 0u` is zero, so each word ends up as 0xC0FFEE whatever the loop computes; the loop only
  // costs time.
  const std::string code =
      "@group(0) @binding(0) var<storage, read_write> out: array<u32>;\n"
      "@compute @workgroup_size(64) fn main(@builtin(global_invocation_id) id: vec3u) {\n"
      "  var x = id.x;\n"
      "  for (var i = 0u; i < 20000u; i++) { x = x * 1664525u + 1013904223u; }\n"
      "  out[id.x] = 0xC0FFEEu + (x & 0u);\n"
      "}\n";
  WGPUShaderSourceWGSL wgsl{};
  wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
  // The view points into `code`, which must stay alive until the module is created.
  wgsl.code = zplatform::gpu::ToWgpuStringView(code);
  WGPUShaderModuleDescriptor module_descriptor{};
  module_descriptor.nextInChain = &wgsl.chain;
  zplatform::gpu::ShaderModuleHandle module(
      wgpuDeviceCreateShaderModule(device_.get(), &module_descriptor));
  WGPUComputePipelineDescriptor pipeline_descriptor{};
  pipeline_descriptor.compute.module = module.get();
  pipeline_descriptor.compute.entryPoint = zplatform::gpu::ToWgpuStringView("main");
  zplatform::gpu::ComputePipelineHandle pipeline(
      wgpuDeviceCreateComputePipeline(device_.get(), &pipeline_descriptor));
  // One word per invocation: 64 workgroups of 64 make 4096 words, or 16384 bytes.
  constexpr uint64_t kWords = 64 * 64;
  BufferHandle storage = MakeBuffer(WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc, kWords * 4);
  // A MapRead buffer cannot also be a storage buffer in WebGPU, so the result is copied into this
  // one to be read.
  BufferHandle readback = MakeBuffer(WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst, kWords * 4);
  // The pipeline was created without an explicit layout, so the bind group has to use the one the
  // pipeline derived from the shader.
  zplatform::gpu::BindGroupLayoutHandle layout(
      wgpuComputePipelineGetBindGroupLayout(pipeline.get(), 0));
  WGPUBindGroupEntry entry{};
  entry.binding = 0;
  entry.buffer = storage.get();
  entry.size = WGPU_WHOLE_SIZE;
  WGPUBindGroupDescriptor group_descriptor{};
  group_descriptor.layout = layout.get();
  group_descriptor.entryCount = 1;
  group_descriptor.entries = &entry;
  zplatform::gpu::BindGroupHandle group(wgpuDeviceCreateBindGroup(device_.get(), &group_descriptor));

  CommandEncoderHandle encoder(wgpuDeviceCreateCommandEncoder(device_.get(), nullptr));
  zplatform::gpu::ComputePassEncoderHandle pass(
      wgpuCommandEncoderBeginComputePass(encoder.get(), nullptr));
  wgpuComputePassEncoderSetPipeline(pass.get(), pipeline.get());
  wgpuComputePassEncoderSetBindGroup(pass.get(), 0, group.get(), 0, nullptr);
  wgpuComputePassEncoderDispatchWorkgroups(pass.get(), 64, 1, 1);
  // The encoder accepts no other commands while a pass is open, so the pass ends before the copy
  // is recorded.
  wgpuComputePassEncoderEnd(pass.get());
  wgpuCommandEncoderCopyBufferToBuffer(encoder.get(), storage.get(), 0, readback.get(), 0,
                                       kWords * 4);
  Gate gate;
  // Holds the finish, submit, work-done and map requests in the queue together, so the map is
  // posted before the work it depends on has even been submitted.
  worker_->Post({gate.Job(), {}});
  auto cell = Finish(encoder.get());
  PostSubmit(*worker_, queue_.get(), {cell});
  Settled<WorkDoneResult> done;
  OnSubmittedWorkDone(*worker_, queue_.get(), done.Sink());
  BufferMapping mapping;
  Settled<MapAsyncResult> mapped;
  MapAsync(*worker_, readback.get(), mapping, 1, 0, std::nullopt, mapped.Sink());
  gate.Open();

  EXPECT_EQ(done.Wait(), std::nullopt);
  ASSERT_EQ(mapped.Wait(), std::nullopt);
  // Lets any late error reach the script side before the check that there was none.
  worker_->Drain();
  RunTasks();
  EXPECT_TRUE(script_.uncaptured.empty());
  // The pointer is valid only while the buffer stays mapped, so the words are compared before the
  // unmap.
  const auto* words =
      static_cast<const uint32_t*>(wgpuBufferGetConstMappedRange(readback.get(), 0, kWords * 4));
  ASSERT_NE(words, nullptr);
  // ASSERT stops at the first wrong word instead of printing up to 4096 failures.
  for (uint64_t i = 0; i < kWords; ++i) ASSERT_EQ(words[i], 0xC0FFEEu) << i;
  UnmapBuffer(*worker_, readback.get());
}
#endif

}  // namespace
}  // namespace kestrine

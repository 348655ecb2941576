// Host CPU time per FSR evaluation (1280x720 to 2560x1440) on Dawn's Null back end, in one run:
//  - a script in the test-keys host on Null (`--fsr`) calls `evaluate` in blocks; the process's
//    CPU clock, every thread, is read at each block's edges;
//  - a C++ loop in this process makes the same Dawn calls per frame on a Null device of its own:
//    the empty transition submit (usage checks, finish and submit in error scopes), then the ring
//    slot's wait and read-back, the timed encoder around the stand-in's dispatch, the resolve,
//    the copy, the submit and the map;
//  - where the difference goes: the registry's own evaluation (UpscalerHost::Evaluate) called
//    from C++ on that device, without the script and its operation.
// The C++ blocks run while the script waits between its blocks, so all three see the same load
// on the machine; each figure is the median of its blocks. Target: the script within 1.5x of the
// loop.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "host/src/shell/sampled_run.h"
#include "host/src/upscale/ffx.h"
#include "host/src/upscale/ffx_context.h"
#include "host/src/upscale/ffx_resource.h"
#include "host/src/upscale/upscaler_host.h"
#include "host/src/upscale/vendor_sdk.h"
#include "platform/gpu/adapter.h"
#include "platform/gpu/device.h"
#include "platform/gpu/future_wait.h"
#include "platform/gpu/instance.h"
#include "platform/present/gpu_errors.h"
#include "platform/signature/trust.h"

namespace {

namespace fs = std::filesystem;
namespace gpu = zplatform::gpu;
using zantrel_host::FfxResource;

// Script() splices this count into the script, and ScriptBlocks rejects a run that yields any
// other number of blocks. It is odd, so Median picks a true middle: of 15 sorted figures, index 7
// has seven on each side.
constexpr int kBlocks = 15;
constexpr int kFrames = 500;  // per block
// Run before the first measured block, in the script and in C++ alike. It has to be more than
// Loop::kSlots (8), so that by the time measuring starts each ring slot holds an earlier frame to
// wait for.
constexpr int kWarmFrames = 200;
// Script() writes the output size as literals and gets its render size from the mode, so a change
// here has to be made there too. Performance mode halves each side: 2560x1440 gives 1280x720.
constexpr uint32_t kRenderW = 1280, kRenderH = 720, kOutW = 2560, kOutH = 1440;
constexpr double kTarget = 1.5;

// The script: FSR in performance mode (half the output size), the three inputs and the output at
// their sizes, warm-up, then blocks of evaluations between marks. After each mark it waits on a
// timer so the reading falls while it is idle.
std::string Script() {
  // The counts are spliced between pieces of a raw string, so both sides work from one set of
  // numbers. The marks are stderr lines that start with "bench: "; ScriptBlocks compares them
  // without that prefix.
  return R"js(
const BLOCKS = )js" + std::to_string(kBlocks) + R"js(, FRAMES = )js" + std::to_string(kFrames) +
         R"js(, WARM = )js" + std::to_string(kWarmFrames) + R"js(;
const adapter = await navigator.gpu.requestAdapter();
const requiredFeatures = adapter.features.has("timestamp-query") ? ["timestamp-query"] : [];
const device = await adapter.requestDevice({ requiredFeatures });
const up = host.upscaler.create({ device, kind: "fsr", mode: "performance",
                                  outputSize: [2560, 1440] });
const [w, h] = up.renderSize;
const sampled = GPUTextureUsage.TEXTURE_BINDING;
const texture = (width, height, format, usage) =>
  device.createTexture({ size: [width, height], format, usage });
const frame = {
  color: texture(w, h, "rgba16float", sampled),
  depth: texture(w, h, "depth32float", sampled),
  motion: texture(w, h, "rg16float", sampled),
  output: texture(2560, 1440, "rgba8unorm",
                  GPUTextureUsage.STORAGE_BINDING | GPUTextureUsage.RENDER_ATTACHMENT),
  jitter: [0.25, -0.25],
};
const idle = () => new Promise((resolve) => setTimeout(resolve, 60));
console.error(`bench: render ${w}x${h} timestamps ${requiredFeatures.length > 0}`);
for (let i = 0; i < WARM; ++i) up.evaluate(frame);
for (let b = 0; b < BLOCKS; ++b) {
  await idle();
  console.error("bench: begin");
  await idle();
  for (let i = 0; i < FRAMES; ++i) up.evaluate(frame);
  console.error("bench: end");
}
await idle();
console.error("bench: done");
host.exit(0);
)js";
}

// Sorts its own copy, so the caller's blocks keep the order they ran in. No values give 0, and an
// even count gives the upper of the two middle ones: 1, 2, 3, 4 gives 3.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Nanoseconds of host CPU per evaluation in each block of the script; empty when the run failed.
// `between` runs after each block, while the script waits.
std::vector<double> ScriptBlocks(const std::function<void()>& between) {
  // The process id keeps two runs at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("upscaler-evaluate-bench-" +
                                                    std::to_string(::getpid()));
  fs::create_directories(dir);
  // The temporary stream closes at the end of this statement, so the whole script is on disk
  // before the host is started on it.
  std::ofstream(dir / "bench.js") << Script();
  std::vector<double> blocks;
  // CPU reading at the latest begin mark, kept across callbacks until the end mark of the same
  // block subtracts it.
  uint64_t begin = 0;
  const zantrel_host::bench::SampledRun run = zantrel_host::bench::RunSampled(
      {ZANTREL_NULL_HOST_EXE, (dir / "bench.js").string(), "--fsr"},
      [&](std::string_view mark, uint64_t cpu_ns) {
        if (mark == "begin") {
          begin = cpu_ns;
        } else if (mark == "end") {
          // Readings of 2,000,000,000 ns and 2,050,000,000 ns are 50,000,000 apart, which over 500
          // frames is 100,000 ns per evaluation.
          blocks.push_back(static_cast<double>(cpu_ns - begin) / kFrames);
          between();
        } else if (mark != "done") {
          // The script's line with its render size and timestamp support ends up here, to be held
          // against the timestamp line main prints for the C++ loop: the two are comparable only
          // if they agree.
          std::printf("script: %.*s\n", static_cast<int>(mark.size()), mark.data());
        }
      });
  // Done before the result is checked, so a failed run leaves no folder behind either.
  fs::remove_all(dir);
  // An incomplete set of blocks is dropped whole, and the caller sees the same empty result as for
  // a host that exited with an error.
  if (run.status != 0 || blocks.size() != kBlocks) {
    std::fprintf(stderr, "the script run failed (status %d):\n%s", run.status, run.other.c_str());
    return {};
  }
  return blocks;
}

// Nanoseconds of this process's CPU per call of `frame`, over one block.
template <typename Frame>
double CpuBlock(bool& failed, const Frame& frame) {
  const uint64_t t0 = zantrel_host::bench::ProcessCpuNs();
  // A failing frame does not end the block, so the divisor below stays right. The flag only ever
  // goes from false to true here, and main turns it into the exit status once the figures are
  // printed.
  for (int i = 0; i < kFrames; ++i) failed |= !frame();
  return static_cast<double>(zantrel_host::bench::ProcessCpuNs() - t0) / kFrames;
}

// The descriptor starts zeroed, and zero is not a valid mip or sample count, so both are set to 1.
// The returned handle owns the texture.
gpu::TextureHandle MakeTexture(WGPUDevice device, WGPUTextureFormat format,
                               WGPUTextureUsage usage, uint32_t width, uint32_t height) {
  WGPUTextureDescriptor desc{};
  desc.usage = usage;
  desc.dimension = WGPUTextureDimension_2D;
  desc.size = {width, height, 1};
  desc.format = format;
  desc.mipLevelCount = 1;
  desc.sampleCount = 1;
  return gpu::TextureHandle(wgpuDeviceCreateTexture(device, &desc));
}

// Settle learns of completion by waiting on the futures, so these callbacks have nothing to do.
void Ignore(WGPUQueueWorkDoneStatus, WGPUStringView, void*, void*) {}
void IgnoreMap(WGPUMapAsyncStatus, WGPUStringView, void*, void*) {}

// Records a compute pass with no work in it, just for its timestamps. Either index may be
// WGPU_QUERY_SET_INDEX_UNDEFINED to skip that write: Frame asks for a begin stamp before the
// dispatch and an end stamp after it, so the pair brackets the vendor's work.
void TimestampPass(WGPUCommandEncoder encoder, WGPUQuerySet set, uint32_t begin, uint32_t end) {
  WGPUPassTimestampWrites writes{};
  writes.querySet = set;
  writes.beginningOfPassWriteIndex = begin;
  writes.endOfPassWriteIndex = end;
  WGPUComputePassDescriptor desc{};
  desc.timestampWrites = &writes;
  gpu::ComputePassEncoderHandle pass(wgpuCommandEncoderBeginComputePass(encoder, &desc));
  wgpuComputePassEncoderEnd(pass.get());
}

// The Dawn calls of one evaluation, without the script, the operation and the registry.
class Loop {
 public:
  // Frames that may be in flight at once. Frame 0 uses slot 0 and so does frame 8, which therefore
  // first waits for frame 0.
  static constexpr size_t kSlots = 8;

  // The instance, the device and the API table are borrowed and have to outlive this object. The
  // context is borrowed as well: main destroys it after the Loop has gone out of scope.
  Loop(WGPUInstance instance, WGPUDevice device, const zantrel_host::FfxApi& api,
       ZvFfxContext context)
      : instance_(instance), device_(device), queue_(wgpuDeviceGetQueue(device)), api_(api),
        context_(context) {
    const WGPUTextureUsage sampled = WGPUTextureUsage_TextureBinding;
    color_ = MakeTexture(device, WGPUTextureFormat_RGBA16Float, sampled, kRenderW, kRenderH);
    depth_ = MakeTexture(device, WGPUTextureFormat_Depth32Float, sampled, kRenderW, kRenderH);
    motion_ = MakeTexture(device, WGPUTextureFormat_RG16Float, sampled, kRenderW, kRenderH);
    output_ = MakeTexture(device, WGPUTextureFormat_RGBA8Unorm,
                          WGPUTextureUsage_StorageBinding | WGPUTextureUsage_RenderAttachment,
                          kOutW, kOutH);
    timed_ = wgpuDeviceHasFeature(device, WGPUFeatureName_TimestampQuery);
    // Without the feature the query set, the resolve buffer and the read-back buffers stay empty,
    // so each use of them has to sit behind timed_ or behind a pending map.
    if (!timed_) return;
    WGPUQuerySetDescriptor set_desc{};
    set_desc.type = WGPUQueryType_Timestamp;
    // Slot e owns queries 2e and 2e + 1, its begin and end stamps: 16 queries for 8 slots.
    set_desc.count = 2 * kSlots;
    queries_.reset(wgpuDeviceCreateQuerySet(device, &set_desc));
    WGPUBufferDescriptor resolve_desc{};
    resolve_desc.usage = WGPUBufferUsage_QueryResolve | WGPUBufferUsage_CopySrc;
    // WebGPU wants the offset of a query resolve to be a multiple of 256, so each slot gets 256
    // bytes although it fills only 16.
    resolve_desc.size = 256 * kSlots;
    resolve_.reset(wgpuDeviceCreateBuffer(device, &resolve_desc));
    WGPUBufferDescriptor readback_desc{};
    readback_desc.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
    // Two 64-bit ticks, the begin and the end stamp.
    readback_desc.size = 16;
    for (Slot& slot : slots_) slot.readback.reset(wgpuDeviceCreateBuffer(device, &readback_desc));
  }
  // Up to kSlots frames can still be pending. They are waited for here, while the buffers and
  // textures they use are still held by the members.
  ~Loop() {
    for (Slot& slot : slots_) Settle(slot);
  }

  bool timed() const { return timed_; }
  WGPUTexture color() const { return color_.get(); }
  WGPUTexture depth() const { return depth_.get(); }
  WGPUTexture motion() const { return motion_.get(); }
  WGPUTexture output() const { return output_.get(); }

  // Runs one frame to the submit without waiting for it; the wait falls to the call that next
  // reaches the same slot. A failed step makes the result false, but the later steps still run.
  bool Frame() {
    bool ok = Transition();
    Slot& slot = slots_[next_];
    // Taken before next_ moves on, since the query indices and the resolve offset below belong to
    // the slot in use.
    const uint32_t e = static_cast<uint32_t>(next_);
    next_ = (next_ + 1) % kSlots;
    // Has to come before this frame's submit: the slot's read-back buffer may still be mapped from
    // eight frames ago, and WebGPU refuses a submit that copies into a mapped buffer.
    Settle(slot);
    gpu::CommandEncoderHandle encoder;
    {
      zpresent::ErrorCapture capture(instance_, device_);
      encoder.reset(wgpuDeviceCreateCommandEncoder(device_, nullptr));
      ok &= capture.Pop().ok();
    }
    if (timed_) TimestampPass(encoder.get(), queries_.get(), 2 * e, WGPU_QUERY_SET_INDEX_UNDEFINED);
    constexpr uint32_t kRead = ZV_FFX_RESOURCE_STATE_COMPUTE_READ;
    ZvFfxDispatchUpscaleDesc desc{};
    desc.header.type = ZV_FFX_DESC_DISPATCH_UPSCALE;
    desc.color = FfxResource(color_.get(), kRead);
    desc.depth = FfxResource(depth_.get(), kRead);
    desc.motion_vectors = FfxResource(motion_.get(), kRead);
    desc.output = FfxResource(output_.get(), ZV_FFX_RESOURCE_STATE_UNORDERED_ACCESS);
    desc.jitter_offset = {0.25f, -0.25f};
    desc.motion_vector_scale = {static_cast<float>(kRenderW), static_cast<float>(kRenderH)};
    // The sizes are asked of the textures in each frame instead of taken from the constants, so
    // these calls count towards the measured cost.
    desc.render_size = {wgpuTextureGetWidth(color_.get()), wgpuTextureGetHeight(color_.get())};
    desc.upscale_size = {wgpuTextureGetWidth(output_.get()), wgpuTextureGetHeight(output_.get())};
    desc.frame_time_delta_ms = 16.6f;
    desc.pre_exposure = 1;
    desc.camera_near = 0.1f;
    desc.camera_far = 1000;
    desc.camera_fov_angle_vertical = 1;
    desc.view_space_to_meters_factor = 1;
    // Hands the open encoder to the vendor code, which records into it between the two timestamp
    // passes. The descriptor holds only a pointer to this, so it has to stay alive until the
    // dispatch returns.
    const ZvCommandList list{device_, encoder.get()};
    desc.command_list = &list;
    ok &= api_.dispatch(&context_, &desc.header) == ZV_FFX_OK;
    if (timed_) {
      TimestampPass(encoder.get(), queries_.get(), WGPU_QUERY_SET_INDEX_UNDEFINED, 2 * e + 1);
      // For slot 3 this resolves queries 6 and 7 to offset 768, and the copy below moves those 16
      // bytes to the start of the slot's own read-back buffer. A buffer for mapped reading cannot
      // be a resolve target itself, hence the two steps.
      wgpuCommandEncoderResolveQuerySet(encoder.get(), queries_.get(), 2 * e, 2, resolve_.get(),
                                        256 * e);
      wgpuCommandEncoderCopyBufferToBuffer(encoder.get(), resolve_.get(), 256 * e,
                                           slot.readback.get(), 0, 16);
    }
    gpu::CommandBufferHandle commands;
    {
      zpresent::ErrorCapture capture(instance_, device_);
      commands.reset(wgpuCommandEncoderFinish(encoder.get(), nullptr));
      ok &= capture.Pop().ok();
    }
    WGPUCommandBuffer raw = commands.get();
    wgpuQueueSubmit(queue_.get(), 1, &raw);
    WGPUQueueWorkDoneCallbackInfo done{};
    done.mode = WGPUCallbackMode_WaitAnyOnly;
    done.callback = &Ignore;
    // Asked for after the submit, so that the future covers this frame's work and not just that of
    // earlier ones.
    slot.work_done = wgpuQueueOnSubmittedWorkDone(queue_.get(), done);
    if (timed_) {
      WGPUBufferMapCallbackInfo map{};
      map.mode = WGPUCallbackMode_WaitAnyOnly;
      map.callback = &IgnoreMap;
      // Also after the submit: a buffer with a map pending may not be used by one. The map
      // completes once the copy has been done.
      slot.mapped = wgpuBufferMapAsync(slot.readback.get(), WGPUMapMode_Read, 0, 16, map);
    }
    return ok;
  }

 private:
  // A future with id 0 means nothing is pending. That is how a slot starts out and what Settle
  // puts back.
  struct Slot {
    WGPUFuture work_done{0};
    WGPUFuture mapped{0};
    gpu::BufferHandle readback;
  };

  // The empty submit that orders the script's earlier work before the vendor's.
  bool Transition() {
    gpu::CommandEncoderHandle encoder(wgpuDeviceCreateCommandEncoder(device_, nullptr));
    bool ok = true;
    // These checks ask Dawn for each texture's usage. They hold for the textures made in the
    // constructor and are here for their cost.
    for (WGPUTexture input : {color_.get(), depth_.get(), motion_.get()}) {
      ok &= (wgpuTextureGetUsage(input) & WGPUTextureUsage_TextureBinding) != 0;
    }
    ok &= (wgpuTextureGetUsage(output_.get()) & WGPUTextureUsage_StorageBinding) != 0;
    gpu::CommandBufferHandle commands;
    {
      zpresent::ErrorCapture capture(instance_, device_);
      commands.reset(wgpuCommandEncoderFinish(encoder.get(), nullptr));
      ok &= capture.Pop().ok();
    }
    zpresent::ErrorCapture capture(instance_, device_);
    WGPUCommandBuffer raw = commands.get();
    wgpuQueueSubmit(queue_.get(), 1, &raw);
    ok &= capture.Pop().ok();
    return ok;
  }

  // Waits for the slot's last frame and leaves the slot free for reuse. Each future is swapped for
  // 0 as it is handed to the wait, so a second call, such as the destructor's, does not wait
  // again; on a slot never used it does nothing.
  void Settle(Slot& slot) {
    if (slot.work_done.id != 0) {
      (void)gpu::WaitFor(instance_, std::exchange(slot.work_done, WGPUFuture{0}),
                         gpu::kRequestTimeout);
    }
    if (slot.mapped.id != 0) {
      (void)gpu::WaitFor(instance_, std::exchange(slot.mapped, WGPUFuture{0}),
                         gpu::kRequestTimeout);
      // Stays zero when no mapped range is given, so that such a frame adds 0 to the sum.
      uint64_t ticks[2] = {0, 0};
      if (const void* data = wgpuBufferGetConstMappedRange(slot.readback.get(), 0, 16)) {
        std::memcpy(ticks, data, sizeof(ticks));
      }
      sink_ += ticks[1] - ticks[0];
      // Without this the next copy into the buffer would be refused.
      wgpuBufferUnmap(slot.readback.get());
    }
  }

  WGPUInstance instance_;
  WGPUDevice device_;
  gpu::QueueHandle queue_;
  const zantrel_host::FfxApi& api_;
  ZvFfxContext context_;
  gpu::TextureHandle color_, depth_, motion_, output_;
  bool timed_ = false;
  gpu::QuerySetHandle queries_;
  gpu::BufferHandle resolve_;
  std::array<Slot, kSlots> slots_;
  size_t next_ = 0;
  uint64_t sink_ = 0;
};

}  // namespace

int main() {
  auto instance = gpu::CreateInstance();
  if (!instance.ok()) return std::fprintf(stderr, "%s\n", instance.error().Text().c_str()), 1;
  auto adapter = gpu::RequestAdapter(instance->get(), gpu::Backend::kNull);
  if (!adapter.ok()) return std::fprintf(stderr, "%s\n", adapter.error().Text().c_str()), 1;
  gpu::DeviceOptions options;
  // Requesting a feature the adapter lacks would make the device creation fail, so timing is left
  // out on both sides where it is not offered.
  if (wgpuAdapterHasFeature(adapter->get(), WGPUFeatureName_TimestampQuery)) {
    options.features.push_back(WGPUFeatureName_TimestampQuery);
  }
  // The device's error hook writes to this by reference, so it is declared before the device and
  // outlives it.
  bool dawn_error = false;
  options.hooks.on_uncaptured_error = [&dawn_error](WGPUErrorType, std::string_view message) {
    // Prints the first message only, as one bad call repeated in every frame would flood the
    // output.
    if (!dawn_error) std::fprintf(stderr, "Dawn: %.*s\n", int(message.size()), message.data());
    dawn_error = true;
  };
  auto device = gpu::CreateDevice(instance->get(), adapter->get(), std::move(options));
  if (!device.ok()) return std::fprintf(stderr, "%s\n", device.error().Text().c_str()), 1;
  WGPUDevice d = device->get();
  // The stand-ins lie beside this executable (build/testkeys), signed with the test key.
  auto loaded = zantrel_host::LoadFfx(ZANTREL_TESTKEYS_DIR, zsig::BuiltInTrust());
  if (!loaded.ok()) return std::fprintf(stderr, "%s\n", loaded.error().Text().c_str()), 1;
  // Points into the loaded library object, which has to stay alive until the context is destroyed
  // at the end.
  const zantrel_host::FfxApi& api = (*loaded)->api;
  auto made = zantrel_host::FfxCreateUpscale(api, d, 0, {kRenderW, kRenderH}, {kOutW, kOutH},
                                             std::nullopt);
  if (!made.ok()) return std::fprintf(stderr, "%s\n", made.error().Text().c_str()), 1;
  ZvFfxContext context = *made;

  // The registry with FidelityFX alone, an FSR instance like the script's, the same textures.
  zantrel_host::UpscalerHost registry(nullptr, *loaded, nullptr);
  zantrel_host::UpscalerDevice target;
  // The handle takes over one reference and releases it later, so one is added first; the same
  // goes for the device. wgpuDeviceGetQueue already returns a reference of its own, so the queue
  // needs none.
  wgpuInstanceAddRef(instance->get());
  target.instance = gpu::InstanceHandle(instance->get());
  wgpuDeviceAddRef(d);
  target.device = gpu::DeviceHandle(d);
  target.queue = gpu::QueueHandle(wgpuDeviceGetQueue(d));
  zantrel_host::UpscalerCreateArgs args;
  args.kind = "fsr";
  args.mode = "performance";
  args.width = kOutW;
  args.height = kOutH;
  args.preset = "default";
  auto created = registry.Create(std::move(target), args);
  if (!created.ok()) return std::fprintf(stderr, "%s\n", created.error().Text().c_str()), 1;
  const uint32_t id = (*created)["id"].get<uint32_t>();
  // Entries not set below stay 0. The jitter in 0 and 1, and entries 5 to 7, carry the same values
  // as the loop's jitter and camera fields; entry 8 is 1280 / 720, about 1.78.
  std::array<float, 74> floats{};
  floats[0] = 0.25f;
  floats[1] = -0.25f;
  floats[2] = floats[3] = 1;
  floats[5] = 0.1f;
  floats[6] = 1000;
  floats[7] = 1;
  floats[8] = static_cast<float>(kRenderW) / kRenderH;

  std::vector<double> loop_blocks, registry_blocks;
  bool failed = false;
  {
    // Lives in an inner scope so that its destructor has waited for the last frames before the
    // context is destroyed below.
    Loop loop(instance->get(), d, api, context);
    using Index = zantrel_host::UpscalerEvalTextures::Index;
    const auto through_registry = [&] {
      zantrel_host::UpscalerEvalTextures textures;
      const std::pair<Index, WGPUTexture> given[] = {{Index::kColor, loop.color()},
                                                     {Index::kDepth, loop.depth()},
                                                     {Index::kMotion, loop.motion()},
                                                     {Index::kOutput, loop.output()}};
      for (const auto& [index, texture] : given) {
        // The handle in the arguments releases a reference when it goes, so each call adds one.
        // Without it the loop's own textures would be freed after the first frame.
        wgpuTextureAddRef(texture);
        textures.textures[index].texture = gpu::TextureHandle(texture);
      }
      return registry.Evaluate(id, std::move(textures), floats).ok();
    };
    const auto raw = [&] { return loop.Frame(); };
    // Alternates the two paths so that both are warm before the first block. If the loop's frame
    // fails, the registry's is skipped for that round, and the run is marked failed in any case.
    for (int i = 0; i < kWarmFrames; ++i) failed |= !loop.Frame() || !through_registry();
    const std::vector<double> script_blocks = ScriptBlocks([&] {
      // One block of each kind follows each block of the script, so all three lists end up the
      // same length.
      loop_blocks.push_back(CpuBlock(failed, raw));
      registry_blocks.push_back(CpuBlock(failed, through_registry));
    });
    if (script_blocks.empty()) return 1;
    std::printf("C++ loop: timestamps %s\n", loop.timed() ? "true" : "false");
    const double script = Median(script_blocks), plain = Median(loop_blocks);
    std::printf("FSR evaluate from a script (host CPU, all threads): %.1f us/frame\n",
                script / 1000);
    std::printf("C++ loop, the same Dawn calls (process CPU):        %.1f us/frame\n",
                plain / 1000);
    // In nanoseconds per frame like the other two medians; the division by 1000 below gives
    // microseconds.
    const double registry_ms = Median(registry_blocks);
    std::printf("where it goes: UpscalerHost::Evaluate called from C++ on this process's device\n"
                "  costs %.1f us/frame, %.1f us over the Dawn calls; the script's figure is %.1f us\n"
                "  above that: its wrapper and operation, the host's other threads, and the same\n"
                "  evaluation on the host's own device (medians of %d blocks of %d)\n",
                registry_ms / 1000, (registry_ms - plain) / 1000, (script - registry_ms) / 1000,
                kBlocks, kFrames);
    // With 90 us for the script, 70 for the registry and 60 for the loop, the split reads 10 over
    // the Dawn calls and 20 above that, and the ratio is 1.50x, which still meets the target.
    const double ratio = script / plain;
    std::printf("ratio script/loop: %.2fx (target <= %.1fx) %s\n", ratio, kTarget,
                ratio <= kTarget ? "met" : "MISSED");
  }
  // The instance goes first, then the registry, then the context made for the loop, all while the
  // library is still loaded.
  registry.Destroy(id);
  registry.Shutdown();
  zantrel_host::FfxDestroy(api, context);
  // A missed target is only printed. The exit status reflects failed frames and Dawn errors, not
  // the ratio.
  if (failed || dawn_error) return std::fprintf(stderr, "a C++ frame failed\n"), 1;
  return 0;
}

/*
 * Runs frame generation over one swap-chain record: the record is created or replaced, a
 * generation context is made on it lazily, and each frame is either prepared or skipped. Set and
 * Prepare make the context when it is missing, and Configure hands the current frame id and on/off
 * state to FidelityFX. Prepare records the depth and motion dispatch on the upscaler queue;
 * SkipFrame switches generation off for a frame that had none. Teardown runs from the context to
 * the swap chain to the record, because the callbacks hold raw pointers into the record. The
 * lower-case set and prepare serve the page with the swap chain's own device.
 */
#include "host/src/upscale/frame_gen.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>

#include "host/src/presentation/dxgi_format.h"
#include "host/src/process/stderr_writer.h"
#include "host/src/upscale/ffx_context.h"
#include "host/src/upscale/ffx_dispatch.h"
#include "host/src/upscale/ffx_query.h"
#include "host/src/upscale/ffx_resource.h"
#include "host/src/upscale/messages.h"
#include "host/src/upscale/upscaler_stats.h"
#include "platform/compose/composition_target.h"
#include "platform/present/gpu_errors.h"
#include "platform/vendor/present/vendor_present.h"

namespace zantrel_host {
namespace {

constexpr uint64_t kVramHeadroom = 671'088'640;  // 640 MiB
// Stands in for the measured frame time when there is no earlier Prepare to measure from, at the
// start and after ReleaseSwapchain. It is about one frame at 60 Hz.
constexpr float kFirstFrameMs = 16.6f;
// What the own swapchain makes for itself: a flip-discard chain with a waitable frame latency.
constexpr uint32_t kSwapEffectFlipDiscard = 4;
constexpr uint32_t kFlagFrameLatencyWaitable = 0x40;
constexpr uint32_t kAlphaModeIgnore = 3;
constexpr uint32_t kResourceStateComputeRead = ZV_FFX_RESOURCE_STATE_COMPUTE_READ;

zb::Error Failure(std::string text, zb::ErrorKind kind = zb::ErrorKind::kInternal) {
  return zb::MakeError(kind, std::move(text));
}

// The handle gives back one reference when it dies, so one is added first and the caller's own
// stays untouched. Null yields an empty handle.
zplatform::gpu::TextureHandle AddRef(WGPUTexture texture) {
  if (texture != nullptr) wgpuTextureAddRef(texture);
  return zplatform::gpu::TextureHandle(texture);
}

// The configuration frame generation gets for `enabled`, with the host's callbacks or none.
ZvFfxConfigureFramegenDesc ConfigureDesc(const FrameGenSwapchainRecord& record, bool enabled,
                                         uint64_t frame_id, bool callbacks) {
  // Zero-initialised, so without callbacks the function and user pointers stay null. With them,
  // the user pointers are borrowed from the record, which therefore has to outlive every callback.
  ZvFfxConfigureFramegenDesc desc{};
  desc.swapchain = record.swapchain.object.get();
  if (callbacks) {
    desc.present_callback = &FramegenPresentCallback;
    desc.present_user_data = record.present_context.get();
    desc.framegen_callback = &FramegenDispatchCallback;
    desc.framegen_user_data = record.context.get();
  }
  desc.enabled = enabled;
  desc.flags = 0;
  desc.only_present_generated = false;
  // Covers the whole recorded size, so a change through set_context_size takes effect with the
  // next Configure.
  desc.generation_rect = {0, 0, static_cast<int32_t>(record.width),
                          static_cast<int32_t>(record.height)};
  desc.frame_id = frame_id;
  return desc;
}

// Does no bounds check: `p` must reach index at + 2. Prepare's size check covers its last use, at
// 18, which reads up to index 20.
ZvFfxFloat3 Float3(std::span<const float> p, size_t at) { return {p[at], p[at + 1], p[at + 2]}; }

}  // namespace

// Set compares this mapped value, not the caller's, so a change in a bit that is dropped here does
// not rebuild the context. For example, 3 gives 0x28, and so does 11.
uint32_t FrameGenCreateFlags(uint32_t flags) {
  uint32_t mapped = 0;
  if ((flags & 1) != 0) mapped |= 0x20;
  if ((flags & 2) != 0) mapped |= 0x08;
  if ((flags & 4) != 0) mapped |= 0x10;
  return mapped;
}

bool FrameGenVramAllows(const FrameGenVram& vram) {
  // Dividing before multiplying keeps the product within 64 bits, at the cost of under 100 bytes
  // of rounding. A budget of 8,000,000,000 gives a limit of 7,760,000,000, so usage may reach
  // 7,088,911,360. The first comparison below keeps the unsigned subtraction from wrapping when
  // usage is over the limit; a budget of zero is refused.
  const uint64_t limit = (vram.budget / 100) * 97;
  return vram.usage <= limit && limit - vram.usage >= kVramHeadroom;
}

std::string FrameGenVariantJsonName(FrameGenVariant variant) {
  std::string name(presentation::FrameGenVariantName(variant));
  // The characters go through unsigned char because tolower is undefined for negative values.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

// Makes no FidelityFX call; swap chain and context come later. The captures are a shared object
// because each swap chain's present context holds them too, and a replaced swap chain must not
// take them along.
FrameGen::FrameGen(SharedFfx ffx, FrameGenVariant variant, FrameGenOptions options)
    : ffx_(std::move(ffx)),
      variant_(variant),
      options_(std::move(options)),
      captures_(std::make_shared<FrameGenCaptures>()) {}

// The record's objects go with it; FidelityFX's contexts were destroyed by ShutdownReport, or
// stay to the end of the process.
FrameGen::~FrameGen() = default;

void FrameGen::Print(std::string_view line) const {
  if (options_.print) {
    options_.print(line);
  } else {
    WriteStderrLine(line);
  }
}

// ---- the swap chain ----------------------------------------------------------------------------

zb::Result<FfxSwapchain> FrameGen::MakeSwapchain(
    const presentation::FrameGenSwapchainRequest& request) {
  const FfxApi& api = ffx_->api;
  const zpresent::PresentTargetDesc& d = request.desc;
  if (variant_ == FrameGenVariant::kWrap) {
    ZvPresentTarget* exported = zvendor::ExportPresentTarget(request.wrap);
    zb::Result<FfxSwapchain> made = FfxCreateSwapchainWrap(api, exported, request.device);
    // The exported reference is ours, so it is given back whether or not creation succeeded.
    exported->table->Release(exported);
    return made;
  }
  // The window's factory, or Streamline's proxy of it when the request asks for that.
  ZvPresentFactory* factory = nullptr;
  if (request.proxy_factory && options_.streamline && options_.streamline->proxy_factory()) {
    factory = options_.streamline->proxy_factory();
    // Adds a reference to the borrowed proxy so that both branches end up owning one, which the
    // single Release after creation gives back.
    factory->table->AddRef(factory);
  } else {
    factory = zvendor::ExportPresentFactory(request.composition->shared_from_this());
  }
  const ZvPresentTargetDesc buffers{d.width, d.height, d.format, static_cast<uint32_t>(d.usage),
                                    d.buffer_count};
  // Wrapped in a lambda so that both variants' returns lead to that one Release. The first variant
  // names the window inside its description; the other passes it as a separate argument.
  const auto create = [&]() -> zb::Result<FfxSwapchain> {
    if (variant_ == FrameGenVariant::kNew) {
      ZvFfxSwapchainDesc desc{};
      desc.buffers = buffers;
      desc.sample_count = 1;
      desc.output_window = request.composition;
      desc.windowed = true;
      desc.swap_effect = kSwapEffectFlipDiscard;
      desc.flags = kFlagFrameLatencyWaitable;
      return FfxCreateSwapchainNew(api, desc, factory, request.device);
    }
    ZvFfxSwapchainDesc1 desc{};
    desc.buffers = buffers;
    desc.sample_count = 1;
    desc.swap_effect = kSwapEffectFlipDiscard;
    // Frames of a swap chain of its own are shown opaque, whatever the canvas asked for.
    desc.alpha_mode = kAlphaModeIgnore;
    desc.flags = kFlagFrameLatencyWaitable;
    return FfxCreateSwapchainForWindow(api, request.composition, desc, factory, request.device);
  };
  zb::Result<FfxSwapchain> made = create();
  factory->table->Release(factory);
  return made;
}

zb::Result<presentation::FrameGenSwapchain> FrameGen::CreateSwapchain(
    const presentation::FrameGenSwapchainRequest& request) {
  if (variant_ == FrameGenVariant::kWrap && !request.wrap) {
    return Failure(std::string(upscale_msg::kFgWrapNoSwapchain), zb::ErrorKind::kUnavailable);
  }
  zb::Result<FfxSwapchain> made = MakeSwapchain(request);
  if (!made.ok()) {
    // Kept so that a later CreateContext or set can say why there is no swap chain. A swap chain
    // already in place is left as it was.
    reason_ = made.error().message;
    return std::move(made).error();
  }
  auto record = std::make_unique<FrameGenSwapchainRecord>();
  record->swapchain = std::move(made).value();
  presentation::PresentMonitor monitor =
      presentation::PresentMonitor::Start(record->swapchain.swapchain);
  // The handle takes over a reference, so one is added first. The present context gets a second
  // one of its own below, as its callback works on the presenter thread.
  wgpuDeviceAddRef(request.device);
  record->device.reset(request.device);
  record->present_context = std::make_unique<FrameGenPresentContext>();
  record->present_context->swapchain = record->swapchain.swapchain;
  record->present_context->monitor = monitor.recorder();
  wgpuDeviceAddRef(request.device);
  record->present_context->device.reset(request.device);
  record->present_context->instance = zpresent::InstanceOf(request.device);
  record->present_context->captures = captures_;
  record->timestamp_frequency = kUpscalerTimestampFrequency;
  record->width = request.desc.width;
  record->height = request.desc.height;
  record->backbuffer_format = FfxSurfaceFormat(DxgiFormatOf(request.desc.format));

  // The new record is complete before it replaces the old one, and the old one is torn down only
  // afterwards, so a failed creation never costs a working swap chain.
  std::unique_ptr<FrameGenSwapchainRecord> old = std::exchange(swapchain_, std::move(record));
  if (old) TearDown(std::move(old));
  reason_.reset();
  // A new swap chain has no earlier frames to build on, so the next Prepare asks for a reset.
  reset_pending_ = true;
  Print(upscale_msg::FgSwapchainOk(presentation::FrameGenVariantName(variant_), request.desc.width,
                                   request.desc.height));
  return presentation::FrameGenSwapchain{swapchain_->swapchain.swapchain, std::move(monitor)};
}

// The order matters: the generation context goes first, as it sits on the swap chain, then queued
// presents drain, then the swap-chain context goes. The record is freed last because the
// callbacks' user data lives in it.
void FrameGen::TearDown(std::unique_ptr<FrameGenSwapchainRecord> record) {
  DestroyContextOf(*record);
  FfxWaitForPresents(ffx_->api, record->swapchain.context);
  // Joins the swap chain's presenter thread: no callback runs after this.
  FfxDestroy(ffx_->api, record->swapchain.context);
  record.reset();
}

void FrameGen::ReleaseSwapchain() {
  if (std::unique_ptr<FrameGenSwapchainRecord> record = std::move(swapchain_)) {
    TearDown(std::move(record));
    Print(upscale_msg::kFgSwapchainReleased);
  }
  // Runs even when there was no swap chain, so a second call is harmless and only the message is
  // left out. With active_ cleared, Prepare and SkipFrame do nothing until Set is called again.
  enabled_ = false;
  active_ = false;
  prepared_this_frame_ = false;
  reset_pending_ = true;
  last_prepare_.reset();
  // The captures are shared with the present context, hence the lock. Setting the remaining count
  // to zero disarms a capture still in progress, and frames not yet written are dropped.
  std::lock_guard lock(captures_->mutex);
  captures_->remaining = 0;
  captures_->frames.clear();
}

void FrameGen::WaitForPresents() {
  if (swapchain_) FfxWaitForPresents(ffx_->api, swapchain_->swapchain.context);
}

std::optional<std::pair<uint32_t, uint32_t>> FrameGen::context_size() const {
  // Answers only while a context exists; a swap chain alone gives none.
  if (!swapchain_ || !swapchain_->context) return std::nullopt;
  return std::make_pair(swapchain_->width, swapchain_->height);
}

// Only records the size. An existing context is not rebuilt: the caller has to destroy it first if
// it should be made anew at this size.
void FrameGen::set_context_size(uint32_t width, uint32_t height) {
  if (!swapchain_) return;
  swapchain_->width = width;
  swapchain_->height = height;
}

// ---- the context -------------------------------------------------------------------------------

zb::Status FrameGen::CreateContext() {
  if (!swapchain_) {
    return Failure(reason_ ? *reason_ : std::string(upscale_msg::kFgNoSwapchainYet),
                   zb::ErrorKind::kUnavailable);
  }
  FrameGenSwapchainRecord& record = *swapchain_;
  // Makes repeated calls cheap, so Prepare can call this on each frame and bring back a context
  // that DestroyContext removed.
  if (record.context) return zb::Ok();
  const FfxApi& api = ffx_->api;
  // A failure returns here with record.context still empty, so the next call tries again. Both
  // sizes passed are the record's own.
  TRY_ASSIGN(ZvFfxContext made,
             FfxCreateFramegen(api, record.device.get(), create_flags_,
                               {record.width, record.height}, {record.width, record.height},
                               record.backbuffer_format));
  provider_ = FfxProviderVersion(api, made);
  Print(upscale_msg::FgContextLine(provider_, record.width, record.height));
  auto context = std::make_unique<FrameGenContext>();
  // Points into the binding that ffx_ holds, so the context must not outlive this object's
  // reference to it.
  context->api = &api;
  context->context = made;
  context->timestamp_frequency = record.timestamp_frequency;
  MakeDispatchTiming(record.device.get(), *context);
  record.context = std::move(context);
  return zb::Ok();
}

void FrameGen::DestroyContext() {
  if (swapchain_) DestroyContextOf(*swapchain_);
}

void FrameGen::DestroyContextOf(FrameGenSwapchainRecord& record) {
  // Taken out of the record first, so a second call finds nothing to do, while the local keeps the
  // callback's user data alive until the destruction below has finished.
  std::unique_ptr<FrameGenContext> context = std::move(record.context);
  if (!context) return;
  const FfxApi& api = ffx_->api;
  ZvFfxConfigureFramegenDesc off = ConfigureDesc(record, false, frame_id_, false);
  // A failure is only printed; the context has to be destroyed either way.
  if (zb::Status configured = FfxConfigureFramegen(api, context->context, off); !configured.ok()) {
    Print(upscale_msg::FgOffBeforeDestroy(configured.error().message));
  }
  FfxWaitForPresents(api, record.swapchain.context);
  // Waits until no queued frame can call back into `context` any more.
  FfxDestroy(api, context->context);
  // Read only after the destruction, when no callback can add samples any more.
  const std::vector<double> samples = context->ring.samples();
  if (!samples.empty()) {
    // Leaves out the oldest fifth, so the start does not skew the quantiles: of 10 samples the
    // last 8 count, and with fewer than 5 none are dropped. The count printed is still that of all
    // samples.
    const std::span<const double> steady(samples.begin() + samples.size() / 5, samples.end());
    Print(upscale_msg::FgDispatchLine(samples.size(), QuantileF64(steady, 0.5),
                                      QuantileF64(steady, 0.95)));
  }
}

zb::Status FrameGen::Configure(bool enabled) {
  if (!swapchain_) return Failure(std::string(upscale_msg::kFgNoSwapchain));
  FrameGenSwapchainRecord& record = *swapchain_;
  // No context is not an error: there is nothing to configure yet, and CreateContext's callers
  // configure after making it.
  if (!record.context) return zb::Ok();
  ZvFfxConfigureFramegenDesc desc = ConfigureDesc(record, enabled, frame_id_, true);
  return FfxConfigureFramegen(ffx_->api, record.context->context, desc);
}

// ---- switching and the per-frame steps ---------------------------------------------------------

zb::Result<nlohmann::ordered_json> FrameGen::Set(UpscalerHost& host, const UpscalerDevice& device,
                                                 bool enabled, uint32_t flags) {
  TRY(host.Queue(device.device.get()));
  if (device.device_sync) device.device_sync();
  const uint32_t mapped = FrameGenCreateFlags(flags);
  // The flags are fixed when a context is made, so a change destroys the context and CreateContext
  // below makes it again with the new ones.
  if (mapped != create_flags_) {
    if (swapchain_) DestroyContextOf(*swapchain_);
    create_flags_ = mapped;
  }
  TRY(CreateContext());
  // Set even when `enabled` is false: Prepare then goes on running and counting frames with
  // generation switched off.
  active_ = true;
  // Only the step from off to on asks for a reset; enabling again while on keeps the history.
  if (enabled && !enabled_) reset_pending_ = true;
  enabled_ = enabled;
  TRY(Configure(enabled_));
  if (enabled && swapchain_ && options_.vram) {
    if (const std::optional<FrameGenVram> vram = options_.vram(swapchain_->device.get());
        vram && !FrameGenVramAllows(*vram)) {
      // The refusal switches generation off again but keeps the context and active_. The result of
      // that call is dropped because the shortage is the error worth reporting; the shifts by 20
      // turn bytes into MiB.
      enabled_ = false;
      (void)Configure(false);
      return Failure(upscale_msg::FgNotEnoughVram(vram->usage >> 20, vram->budget >> 20),
                     zb::ErrorKind::kUnavailable);
    }
  }
  // Stays JSON null when there is no context or its memory cannot be read.
  nlohmann::ordered_json vram_mb = nullptr;
  if (swapchain_ && swapchain_->context) {
    if (const std::optional<ZvFfxGpuMemory> memory = FfxGpuMemory(
            ffx_->api, swapchain_->context->context, ZV_FFX_DESC_FRAMEGEN_GPU_MEMORY)) {
      vram_mb = static_cast<double>(memory->total_bytes) / (1024.0 * 1024.0);
    }
  }
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["enabled"] = enabled;
  answer["provider"] = provider_;
  answer["variant"] = FrameGenVariantJsonName(variant_);
  answer["vramMB"] = std::move(vram_mb);
  return answer;
}

void FrameGen::SkipFrame() {
  // Clears the mark before any early return, so it counts for one frame only. If frame 7 was
  // prepared, its call ends here; a next frame without a Prepare becomes 8 with generation off,
  // and the Prepare after that is 9 and resets.
  const bool prepared = std::exchange(prepared_this_frame_, false);
  if (prepared || !enabled_ || !active_ || !swapchain_) return;
  ++frame_id_;
  if (zb::Status off = Configure(false); !off.ok()) {
    Print(upscale_msg::FgSkipFrame(off.error().message));
  }
  reset_pending_ = true;
  ++skipped_;
}

zb::Status FrameGen::Prepare(UpscalerHost& host, const UpscalerDevice& device,
                             const UpscalerTexture& depth, const UpscalerTexture& motion,
                             std::span<const float> params) {
  if (params.size() < kFrameGenParams) return Failure(std::string(upscale_msg::kFgParams));
  // Not an error: a caller may go on preparing before Set or after the swap chain is gone.
  if (!active_ || !swapchain_) return zb::Ok();
  TRY(CreateContext());
  const TransitionTexture inputs[] = {{depth.texture.get(), depth.label},
                                      {motion.texture.get(), motion.label}};
  TRY(UpscalerTransitions(
      {device.instance.get(), device.device.get(), device.queue.get(), device.device_sync},
      inputs, {}));
  zplatform::gpu::TextureHandle raw_depth = RawTexture(depth);
  zplatform::gpu::TextureHandle raw_motion = RawTexture(motion);
  if (!raw_depth || !raw_motion) return Failure(std::string(upscale_msg::kTextureDestroyed));
  // The render size comes from the depth texture alone, and it also scales the motion vectors
  // below.
  const ZvFfxSize render{wgpuTextureGetWidth(raw_depth.get()),
                         wgpuTextureGetHeight(raw_depth.get())};
  // Raised before Configure, which passes the id on, so the configuration and the prepare
  // description below name the same frame.
  ++frame_id_;
  TRY(Configure(enabled_));

  const auto now = std::chrono::steady_clock::now();
  const float frame_ms =
      last_prepare_ ? std::chrono::duration<float, std::milli>(now - *last_prepare_).count()
                    : kFirstFrameMs;
  last_prepare_ = now;
  bool reset = false;
  if (params[4] != 0.0f) {  // a NaN asks for a reset too
    reset = true;
  } else {
    // Takes the pending reset and clears it, so one request resets one frame.
    reset = std::exchange(reset_pending_, false);
  }

  ZvFfxDispatchFramegenPrepareDesc desc{};
  desc.frame_id = frame_id_;
  desc.flags = 0;
  desc.render_size = render;
  desc.jitter_offset = {params[0], params[1]};
  // The caller's scale is relative to the render size: 0.5 at a width of 1280 gives 640 pixels.
  desc.motion_vector_scale = {params[2] * static_cast<float>(render.width),
                              params[3] * static_cast<float>(render.height)};
  desc.frame_time_delta_ms = frame_ms;
  desc.reset = reset;
  desc.camera_near = params[5];
  desc.camera_far = params[6];
  desc.camera_fov_angle_vertical = params[7];
  desc.view_space_to_meters_factor = params[8];
  desc.depth = FfxResource(raw_depth.get(), kResourceStateComputeRead);
  desc.motion_vectors = FfxResource(raw_motion.get(), kResourceStateComputeRead);
  // Four vectors of three floats, from index 9 to 20, which complete the 21 checked at the top.
  desc.camera_position = Float3(params, 9);
  desc.camera_up = Float3(params, 12);
  desc.camera_right = Float3(params, 15);
  desc.camera_forward = Float3(params, 18);
  ZvFfxContext context = swapchain_->context->context;

  // Declared outside the block so that the queue guard is released before the result is read and
  // the GPU sample recorded.
  std::optional<zb::Result<std::optional<GpuTiming>>> ran;
  {
    const UpscalerHost::Guard guard = host.GuardQueue();
    UpscalerQueue* queue = host.queue();
    if (queue == nullptr) return Failure(std::string(upscale_msg::kFgNoQueue));
    // Extra references handed to the queue, because the local handles end with this method.
    std::vector<zplatform::gpu::TextureHandle> keep_alive;
    keep_alive.push_back(AddRef(raw_depth.get()));
    keep_alive.push_back(AddRef(raw_motion.get()));
    const FfxApi& api = ffx_->api;
    ran = queue->Run(QueueOwnerKind::kFrameGen, 0, std::move(keep_alive),
                     [&](const ZvCommandList& list) {
                       return FfxDispatchFramegenPrepare(api, context, list, desc);
                     });
  }
  // A failed dispatch neither counts as a prepare nor sets the mark, so SkipFrame can still treat
  // the frame as skipped.
  if (!ran->ok()) return std::move(*ran).error();
  host.RecordGpuSample(ran->value());
  ++prepares_;
  prepared_this_frame_ = true;
  return zb::Ok();
}

void FrameGen::RecordPrepareSample(double ms) { PushSample(prepare_gpu_ms_, ms); }

// ---- the page wire's seam ----------------------------------------------------------------------

std::optional<UpscalerDevice> FrameGen::PageDevice() const {
  if (!swapchain_) return std::nullopt;
  UpscalerDevice device;
  WGPUDevice raw = swapchain_->device.get();
  device.instance = zpresent::InstanceOf(raw);
  // The device needs an added reference for its handle, whereas wgpuDeviceGetQueue already returns
  // one that the caller owns.
  wgpuDeviceAddRef(raw);
  device.device.reset(raw);
  device.queue.reset(wgpuDeviceGetQueue(raw));
  // The wire runs its records on the main thread itself: nothing to drain.
  return device;
}

zb::Result<nlohmann::ordered_json> FrameGen::set(bool enabled, uint32_t flags) {
  // Only a weak reference is stored; the locked pointer keeps the registry alive for the whole
  // call. The check that follows has to come before the dereference below.
  const std::shared_ptr<UpscalerHost> host = host_.lock();
  TRY(UpscalerUnavailable(host));
  const std::optional<UpscalerDevice> device = PageDevice();
  if (!device) {
    return Failure(reason_ ? *reason_ : std::string(upscale_msg::kFgNoSwapchainYet),
                   zb::ErrorKind::kUnavailable);
  }
  return Set(*host, *device, enabled, flags);
}

zb::Status FrameGen::prepare(WGPUTexture depth, WGPUTexture motion,
                             std::span<const float, 21> floats) {
  const std::shared_ptr<UpscalerHost> host = host_.lock();
  TRY(UpscalerUnavailable(host));
  const std::optional<UpscalerDevice> device = PageDevice();
  // Without a swap chain a prepare has nothing to do.
  if (!device) return zb::Ok();
  // Each wrapper owns a reference, so one is added and the caller's textures stay its own. The
  // fixed span length means Prepare's size check always passes from here.
  return Prepare(*host, *device, UpscalerTexture{AddRef(depth), false, "prepare: depth"},
                 UpscalerTexture{AddRef(motion), false, "prepare: motion"}, floats);
}

bool FrameGen::live() const {
  // All four are needed: active_ survives switching off, and the context can be destroyed while
  // generation stays enabled.
  return active_ && enabled_ && swapchain_ && swapchain_->context;
}

}  // namespace zantrel_host

/*
 * Runs a swapchain made of plain textures. Present shows the current buffer through the output,
 * records it in the frame queue and moves to the next buffer; vblanks, from the target's own
 * thread or from DeliverVblank, later retire queued frames. Retired frames become signals of the
 * latency event, which is what lets a caller start more. Two locks split the shared state:
 * show_mutex_ covers the output and what it last showed, mutex_ covers the queue.
 */
#include "platform/present/present_target.h"

#include <string>
#include <system_error>
#include <utility>

#include "platform/gpu/string_view.h"
#include "platform/present/gpu_errors.h"
#include "platform/present/messages.h"
#include "platform/thread/thread_name.h"

namespace zpresent {
namespace {

// Pause after a failed vblank wait, so that a display in a mode change is not polled in a loop.
constexpr int64_t kRetryPause = zplatform::kClockFrequency / 500;  // 2 ms

zb::Error Invalid(std::string message) {
  return zb::MakeError(zb::ErrorKind::kInvalidInput, std::move(message));
}

// Expects arguments that passed ValidatePresent. Interval 0 gives Mailbox, or Immediate with the
// tearing flag; any larger interval gives Fifo, and its length matters only to the frame queue.
WGPUPresentMode ModeOf(uint32_t sync_interval, uint32_t flags) {
  if (sync_interval > 0) return WGPUPresentMode_Fifo;
  return (flags & kPresentAllowTearing) != 0 ? WGPUPresentMode_Immediate : WGPUPresentMode_Mailbox;
}

}  // namespace

zb::Status ValidateDesc(const PresentTargetDesc& desc, uint32_t max_dimension) {
  if (desc.buffer_count < kMinBufferCount || desc.buffer_count > kMaxBufferCount) {
    return Invalid(msg::BufferCountOutOfRange(desc.buffer_count));
  }
  if (desc.width == 0 || desc.height == 0 || desc.width > max_dimension ||
      desc.height > max_dimension) {
    return Invalid(msg::SizeOutOfRange(desc.width, desc.height, max_dimension));
  }
  return zb::Ok();
}

// Unknown flag bits are refused before the tearing rules, and a tearing present with a non-zero
// interval is refused even where the output can tear.
zb::Status ValidatePresent(uint32_t sync_interval, uint32_t flags, bool tearing_supported) {
  if (sync_interval > kMaxSyncInterval) return Invalid(msg::SyncIntervalOutOfRange(sync_interval));
  if ((flags & ~kPresentAllowTearing) != 0) return Invalid(msg::UnknownPresentFlags(flags));
  if ((flags & kPresentAllowTearing) != 0) {
    if (sync_interval != 0) return Invalid(std::string(msg::kTearingNeedsSyncZero));
    if (!tearing_supported) return Invalid(std::string(msg::kTearingUnsupported));
  }
  return zb::Ok();
}

zb::Result<std::shared_ptr<PresentTarget>> PresentTarget::Create(
    WGPUDevice device, const PresentTargetDesc& desc, std::unique_ptr<PresentOutput> output,
    PresentTargetEnv env) {
  WGPULimits limits{};
  if (wgpuDeviceGetLimits(device, &limits) != WGPUStatus_Success) {
    return zb::MakeError(zb::ErrorKind::kInternal, std::string(msg::kNoDeviceLimits));
  }
  TRY(ValidateDesc(desc, limits.maxTextureDimension2D));
  // A frame may be started at once: the object starts at the default maximum latency of 1.
  auto event = zplatform::wait::CountingEvent::Create(1);
  if (!event.ok()) return std::move(event).error();

  // The handle made below releases one reference when it goes, so one is added here and the caller
  // keeps its own.
  wgpuDeviceAddRef(device);
  std::shared_ptr<PresentTarget> target(
      new PresentTarget(zplatform::gpu::DeviceHandle(device), desc, std::move(output),
                        std::move(env), std::move(event).value()));
  // Kept for ResizeBuffers, which checks new sizes against the same limit.
  target->max_dimension_ = limits.maxTextureDimension2D;
  TRY(target->MakeBuffers());
  if (target->display_) {
    try {
      // Started last, when the buffers exist and nothing else in Create can fail. The thread holds
      // a plain pointer: a shared one would keep the target alive for as long as the thread runs,
      // and the destructor that stops it would not be reached.
      target->vblank_thread_ =
          std::jthread([raw = target.get()](std::stop_token stop) { raw->VblankMain(stop); });
    } catch (const std::system_error& e) {
      return zb::MakeError(zb::ErrorKind::kUnavailable, e.what());
    }
  }
  return target;
}

// instance_ is taken from device_, which works because device_ is declared, and so initialised,
// before it.
PresentTarget::PresentTarget(zplatform::gpu::DeviceHandle device, const PresentTargetDesc& desc,
                             std::unique_ptr<PresentOutput> output, PresentTargetEnv env,
                             zplatform::wait::CountingEvent latency_event)
    : device_(std::move(device)),
      instance_(InstanceOf(device_.get())),
      desc_(desc),
      output_(std::move(output)),
      display_(std::move(env.display)),
      clock_(env.clock != nullptr ? *env.clock : zplatform::SystemClock()),
      latency_event_(std::move(latency_event)) {}

// The vblank thread notices the stop once its current wait or pause ends. As the last member it is
// joined first, while the mutex, queue and event it uses still exist.
PresentTarget::~PresentTarget() {
  vblank_thread_.request_stop();
  {
    // A Present waiting for a vblank gives up at once.
    std::lock_guard lock(mutex_);
    vblank_seen_.notify_all();
  }
}

// Builds the whole set of buffers from desc_ or leaves none: new textures stay in a local list
// until the error scopes report success. The index returns to 0 and the generation rises even when
// creation fails.
zb::Status PresentTarget::MakeBuffers() {
  buffers_.clear();
  current_ = 0;
  ++buffers_generation_;
  // The descriptor points into this list, so it must live until the last texture is created.
  std::vector<WGPUTextureFormat> view_formats = desc_.view_formats;
  WGPUTextureDescriptor descriptor{};
  descriptor.label = zplatform::gpu::ToWgpuStringView(desc_.buffer_label);
  descriptor.usage = desc_.usage | output_->BufferUsage();
  descriptor.dimension = WGPUTextureDimension_2D;
  descriptor.size = {desc_.width, desc_.height, 1};
  descriptor.format = desc_.format;
  descriptor.mipLevelCount = 1;
  descriptor.sampleCount = 1;
  descriptor.viewFormatCount = view_formats.size();
  descriptor.viewFormats = view_formats.data();

  std::vector<zplatform::gpu::TextureHandle> made;
  ErrorCapture capture(instance_.get(), device_.get());
  for (uint32_t i = 0; i < desc_.buffer_count; ++i) {
    made.emplace_back(wgpuDeviceCreateTexture(device_.get(), &descriptor));
  }
  zb::Status status = capture.Pop();
  if (!status.ok()) {
    return zb::MakeError(status.error().kind, msg::BackBufferRefused(status.error().message));
  }
  buffers_ = std::move(made);
  // Taken because ShowAgain may read blank_ from another thread. The texture is made once and
  // survives resizes, which do not change the format.
  std::lock_guard lock(show_mutex_);
  if (!blank_) {
    // One texel the library clears to zero: what ShowAgain shows before the first present.
    descriptor.label = zplatform::gpu::ToWgpuStringView("blank before the first present");
    descriptor.size = {1, 1, 1};
    blank_.reset(wgpuDeviceCreateTexture(device_.get(), &descriptor));
  }
  return zb::Ok();
}

zb::Result<zplatform::gpu::TextureHandle> PresentTarget::GetBuffer(uint32_t index) const {
  if (index >= buffers_.size()) return Invalid(msg::NoBackBuffer(index));
  // The returned handle owns this added reference, so the texture outlives a later resize if the
  // caller still holds it.
  wgpuTextureAddRef(buffers_[index].get());
  return zplatform::gpu::TextureHandle(buffers_[index].get());
}

// Validates, waits for room if needed, shows, then counts. Only a frame the output accepted
// reaches the queue, so a failed Show leaves the present count, the latency event and the current
// index as they were.
zb::Status PresentTarget::Present(uint32_t sync_interval, uint32_t flags) {
  TRY(ValidatePresent(sync_interval, flags, TearingSupported()));
  // True after a failed resize, which leaves the list empty.
  if (buffers_.size() < desc_.buffer_count) {
    return zb::MakeError(zb::ErrorKind::kUnavailable, std::string(msg::kNoBackBuffers));
  }
  // Without a vblank thread the call does not wait here, because vblanks then come from the owner,
  // possibly on this same thread.
  if (sync_interval > 0 && vblank_thread_.joinable()) {
    std::unique_lock lock(mutex_);
    vblank_seen_.wait_for(lock, kPresentBlockBound, [&] {
      // With 3 buffers the wait ends once at most 1 frame is queued: 1 + 1 < 3. With 2 queued it
      // goes on until a vblank retires one, the time runs out or a stop is requested; in each case
      // the present then proceeds.
      return queue_.queued() + 1 < desc_.buffer_count || vblank_thread_.get_stop_token().stop_requested();
    });
  }
  {
    const ShownFrame frame{buffers_[current_].get(), desc_.width, desc_.height, desc_.format,
                           ModeOf(sync_interval, flags), buffers_generation_};
    std::lock_guard lock(show_mutex_);
    TRY(output_->Show(frame));
    // Gives last_shown_buffer_ a reference of its own, so that ShowAgain can use the texture
    // whatever happens to the buffer list.
    wgpuTextureAddRef(frame.buffer);
    last_shown_buffer_.reset(frame.buffer);
    last_shown_ = frame;
  }
  const int64_t now = clock_.Now();
  FrameQueue::Presented presented;
  {
    std::lock_guard lock(mutex_);
    presented = queue_.Present(sync_interval, (flags & kPresentAllowTearing) != 0, now);
  }
  // Zero for a queued present, whose signal comes from a later vblank. A tearing present with 2
  // frames queued signals 3: those two and itself.
  latency_event_.Signal(presented.retired);
  current_ = (current_ + 1) % desc_.buffer_count;
  return zb::Ok();
}

// Holds the lock during Show, so the output is not entered by Present at the same time and the
// buffer cannot be dropped by a resize meanwhile.
zb::Status PresentTarget::ShowAgain() {
  std::lock_guard lock(show_mutex_);
  if (last_shown_buffer_) return output_->Show(last_shown_);
  // Nothing presented since the buffers were made: black under what the output draws over it.
  if (!blank_) return zb::Ok();
  // Generation 0 is never that of real back buffers, since MakeBuffers raises the counter before
  // the first set is made.
  return output_->Show({blank_.get(), 1, 1, wgpuTextureGetFormat(blank_.get()),
                        WGPUPresentMode_Fifo, 0});
}

// The frame queue is left alone: frames queued before the resize still retire at later vblanks and
// give their signals, and present counts go on.
zb::Status PresentTarget::ResizeBuffers(uint32_t count, uint32_t width, uint32_t height) {
  // The old buffers go first, whatever follows: their memory is what a new size needs.
  {
    std::lock_guard lock(show_mutex_);
    // This reference would otherwise keep one old texture alive after the list is cleared.
    last_shown_buffer_.reset();
    last_shown_ = {};
  }
  buffers_.clear();
  PresentTargetDesc resized = desc_;
  resized.buffer_count = count;
  resized.width = width;
  resized.height = height;
  // A refused size returns with desc_ unchanged but the buffers already gone, so Present fails
  // until a resize succeeds.
  TRY(ValidateDesc(resized, max_dimension_));
  desc_ = resized;
  return MakeBuffers();
}

// Adjusts the event by the difference only. Going from 1 to 3 adds two signals; going from 3 to 1
// tries to take two back, and an equal value changes nothing.
zb::Status PresentTarget::SetMaximumFrameLatency(uint32_t latency) {
  if (latency < 1 || latency > kMaxFrameLatency) return Invalid(msg::LatencyOutOfRange(latency));
  if (latency > max_latency_) {
    latency_event_.Signal(latency - max_latency_);
  } else {
    // Takes back what it can; frames already started keep their signals.
    for (uint32_t i = latency; i < max_latency_; ++i) latency_event_.TryTake();
  }
  max_latency_ = latency;
  return zb::Ok();
}

zb::Result<uint32_t> PresentTarget::LastPresentCount() {
  std::lock_guard lock(mutex_);
  return queue_.last_present_count();
}

// Read under the lock that Vblank updates run under, so count, refresh and time belong to the same
// frame.
zb::Result<zswapchain::FrameStatistics> PresentTarget::GetFrameStatistics() {
  std::lock_guard lock(mutex_);
  return queue_.statistics();
}

uint32_t PresentTarget::RefreshCount() {
  std::lock_guard lock(mutex_);
  return queue_.refresh_count();
}

// Waits on the display directly; it neither touches the queue nor tells whether the target's own
// thread has handled that vblank yet.
zb::Status PresentTarget::WaitForVblank() {
  if (!display_) return zb::MakeError(zb::ErrorKind::kUnavailable, std::string(msg::kNoDisplayClock));
  return display_->WaitForVblank();
}

// Shared by the vblank thread and owners without a display. One call is one refresh: it advances
// the queue, returns frame slots and wakes a Present that waits for room.
void PresentTarget::DeliverVblank(int64_t t) {
  std::lock_guard lock(mutex_);
  const uint32_t retired = queue_.Vblank(t);
  // Under the lock: whoever reads this vblank's count or statistics also finds the frame slots
  // it gave back.
  latency_event_.Signal(retired);
  vblank_seen_.notify_all();
}

// Turns each successful display wait into one DeliverVblank, stamped with the clock as the wait
// returns. A failed wait delivers nothing, so the refresh count does not advance for it.
void PresentTarget::VblankMain(std::stop_token stop) {
  zplatform::SetCurrentThreadName(msg::kVblankThreadName);
  while (!stop.stop_requested()) {
    if (!display_->WaitForVblank().ok()) {
      clock_.SleepUntil(clock_.Now() + kRetryPause);
      continue;
    }
    DeliverVblank(clock_.Now());
  }
}

}  // namespace zpresent

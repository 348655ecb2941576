/*
 * Queues calls made through a present target's function table for a second thread, which puts the
 * frames on an inner target. Present and ResizeBuffers append a Job to jobs_; PresenterMain takes
 * the front one, runs ShowFrame or Resize and pops it afterwards. mutex_ guards the queue, the
 * textures and the binding, and changed_ is notified when a job is added or finished and when a
 * stop begins. Failures travel back through failure_ into reported_failure_, which belongs to the
 * game thread. Stop drains the queue before joining, and the destructor relies on that before it
 * frees anything.
 */
#include "platform/vendor/testing/standin_framegen_swapchain.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "platform/vendor/testing/standin_framegen_passes.h"

namespace zstandin {
namespace {

// The failure text in SetMaximumFrameLatency spells this limit out as 1..16, so the two have to
// change together.
constexpr uint32_t kMaxLatency = 16;
// Resource states the callbacks are told (the host ignores them: Dawn tracks states itself).
constexpr uint32_t kStateCopySource = 0x10;
constexpr uint32_t kStateCopyDest = 0x20;
constexpr uint32_t kStateUnorderedAccess = 0x2;
// The game renders into these textures, RecordBlit reads them as bound textures, and a present
// callback may copy from them.
constexpr WGPUTextureUsage kBufferUsage =
    WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding |
    WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst;

// Valid only for a target whose table is kTable; the cast itself checks nothing.
FramegenSwapchain* Self(ZvPresentTarget* s) { return static_cast<FramegenSwapchain*>(s); }

uint32_t TAddRef(ZvPresentTarget* s) { return Self(s)->AddRef(); }
uint32_t TRelease(ZvPresentTarget* s) { return Self(s)->Release(); }
uint32_t TBufferCount(ZvPresentTarget* s) { return Self(s)->BufferCount(); }
void TSize(ZvPresentTarget* s, uint32_t* w, uint32_t* h) { Self(s)->Size(w, h); }
WGPUTextureFormat TFormat(ZvPresentTarget* s) { return Self(s)->Format(); }
WGPUDevice TDevice(ZvPresentTarget* s) { return Self(s)->Device(); }
int32_t TTearing(ZvPresentTarget* s) { return Self(s)->TearingSupport(); }
ZvResult TGetBuffer(ZvPresentTarget* s, uint32_t index, WGPUTexture* out) {
  return Self(s)->GetBuffer(index, out);
}
uint32_t TCurrent(ZvPresentTarget* s) { return Self(s)->CurrentBufferIndex(); }
ZvResult TPresent(ZvPresentTarget* s, uint32_t sync, uint32_t flags) {
  return Self(s)->Present(sync, flags);
}
ZvResult TResize(ZvPresentTarget* s, uint32_t count, uint32_t w, uint32_t h) {
  return Self(s)->ResizeBuffers(count, w, h);
}
ZvResult TSetLatency(ZvPresentTarget* s, uint32_t latency) {
  return Self(s)->SetMaximumFrameLatency(latency);
}
uint32_t TGetLatency(ZvPresentTarget* s) { return Self(s)->MaximumFrameLatency(); }
int32_t TLatencyFd(ZvPresentTarget* s) { return Self(s)->FrameLatencyFd(); }
ZvResult TPresentCount(ZvPresentTarget* s, uint32_t* out) { return Self(s)->LastPresentCount(out); }
ZvResult TStatistics(ZvPresentTarget* s, ZvFrameStatistics* out) {
  return Self(s)->FrameStatistics(out);
}
const char* TLastFailure(ZvPresentTarget* s) { return Self(s)->LastFailure(); }

// Filled by position, so the order has to follow ZvPresentTargetTable. Some entries share a
// signature, such as TBufferCount and TCurrent, and swapping those would still compile. The
// table's address is also the type check in From.
constexpr ZvPresentTargetTable kTable = {
    ZV_INTERFACE_PRESENT_TARGET, TAddRef,       TRelease,     TBufferCount, TSize,
    TFormat,                     TDevice,       TTearing,     TGetBuffer,   TCurrent,
    TPresent,                    TResize,       TSetLatency,  TGetLatency,  TLatencyFd,
    TPresentCount,               TStatistics,   TLastFailure};

// WebGPU allows a view in another format only if it was listed when the texture was made and
// differs in sRGB encoding alone. Undefined tells MakeBuffersLocked to list none.
WGPUTextureFormat SrgbPartner(WGPUTextureFormat format) {
  switch (format) {
    case WGPUTextureFormat_RGBA8Unorm: return WGPUTextureFormat_RGBA8UnormSrgb;
    case WGPUTextureFormat_RGBA8UnormSrgb: return WGPUTextureFormat_RGBA8Unorm;
    case WGPUTextureFormat_BGRA8Unorm: return WGPUTextureFormat_BGRA8UnormSrgb;
    case WGPUTextureFormat_BGRA8UnormSrgb: return WGPUTextureFormat_BGRA8Unorm;
    default: return WGPUTextureFormat_Undefined;
  }
}

// Borrows the texture: no reference is added, so the result is good only while the caller keeps
// the texture alive.
ZvFfxResource Resource(WGPUTexture texture, uint32_t state) {
  ZvFfxResource r{};
  r.resource = texture;
  r.description.type = ZV_FFX_RESOURCE_TYPE_TEXTURE2D;
  r.description.width = wgpuTextureGetWidth(texture);
  r.description.height = wgpuTextureGetHeight(texture);
  r.description.depth_or_array_size = 1;
  r.description.mip_count = 1;
  r.state = state;
  return r;
}

// Finishing ends recording on the encoder, but the caller still has to release it.
void Submit(WGPUQueue queue, WGPUCommandEncoder encoder) {
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
  wgpuQueueSubmit(queue, 1, &commands);
  wgpuCommandBufferRelease(commands);
}

}  // namespace

FramegenSwapchain* FramegenSwapchain::Create(ZvPresentTarget* inner, const ZvDevice& device,
                                             PresentLog log) {
  auto* made = new FramegenSwapchain(inner, device, log);
  bool ok = made->latency_fd_ >= 0;
  {
    // The buffers are made before the thread starts, because making them calls the inner target.
    // The lock ends with this block, since Release on the failure path takes mutex_ again.
    std::lock_guard lock(made->mutex_);
    ok = ok && made->MakeBuffersLocked();
  }
  if (ok) {
    try {
      made->presenter_ =
          std::jthread([made](std::stop_token stop) { made->PresenterMain(stop); });
      // Named from here, so that the name is there once Create returns.
      pthread_setname_np(made->presenter_.native_handle(), "ffx-present");
    } catch (const std::system_error&) {
      ok = false;
    }
  }
  if (!ok) {
    // The destructor that Release runs gives up one reference to inner; adding one first leaves
    // the caller's count unchanged.
    inner->table->AddRef(inner);  // the caller keeps its reference
    made->Release();
    return nullptr;
  }
  return made;
}

FramegenSwapchain* FramegenSwapchain::From(ZvPresentTarget* object) {
  return object != nullptr && object->table == &kTable ? Self(object) : nullptr;
}

FramegenSwapchain::FramegenSwapchain(ZvPresentTarget* inner, const ZvDevice& device,
                                     PresentLog log)
    : inner_(inner), device_(device.device), queue_(device.queue), log_(log) {
  table = &kTable;
  wgpuDeviceAddRef(device_);
  // Either branch leaves one reference owned here: a given queue gets one added, while
  // wgpuDeviceGetQueue returns one already.
  if (queue_ != nullptr) {
    wgpuQueueAddRef(queue_);
  } else {
    queue_ = wgpuDeviceGetQueue(device_);
  }
  // Asked once, before the presenter thread exists, so TearingSupport can answer without a lock or
  // a call to the inner target.
  tearing_ = inner_->table->GetTearingSupport(inner_);
  // A frame may be started at once, as with the inner target's default latency of 1.
  latency_fd_ = ::eventfd(1, EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC);
}

FramegenSwapchain::~FramegenSwapchain() {
  // Comes first because the presenter may still be using the textures, the queue and the inner
  // target released below.
  Stop();
  for (WGPUTexture buffer : buffers_) wgpuTextureRelease(buffer);
  if (generated_ != nullptr) wgpuTextureRelease(generated_);
  // The presenter thread is gone: the inner target is this thread's now.
  inner_->table->Release(inner_);
  wgpuQueueRelease(queue_);
  wgpuDeviceRelease(device_);
  if (latency_fd_ >= 0) ::close(latency_fd_);
}

uint32_t FramegenSwapchain::AddRef() {
  std::lock_guard lock(mutex_);
  return ++references_;
}

uint32_t FramegenSwapchain::Release() {
  uint32_t left = 0;
  {
    std::lock_guard lock(mutex_);
    left = --references_;
  }
  // Outside the lock, since the destructor locks mutex_ again in Stop and then destroys it.
  if (left == 0) delete this;
  return left;
}

bool FramegenSwapchain::MakeBuffersLocked() {
  for (WGPUTexture buffer : buffers_) wgpuTextureRelease(buffer);
  buffers_.clear();
  if (generated_ != nullptr) wgpuTextureRelease(generated_);
  // Cleared at once, because an early return below would otherwise leave the destructor a texture
  // that is already released.
  generated_ = nullptr;
  const uint32_t count = inner_->table->GetBufferCount(inner_);
  inner_->table->GetSize(inner_, &width_, &height_);
  format_ = inner_->table->GetFormat(inner_);
  // Three buffers allow two queued frames; two, one or zero allow one.
  capacity_ = std::max<uint32_t>(count, 2) - 1;
  WGPUTextureDescriptor desc{};
  desc.usage = kBufferUsage;
  desc.dimension = WGPUTextureDimension_2D;
  desc.size = {width_, height_, 1};
  desc.format = format_;
  desc.mipLevelCount = 1;
  desc.sampleCount = 1;
  // Has to live until the last texture is made, because desc.viewFormats points at it.
  const WGPUTextureFormat partner = SrgbPartner(format_);
  if (partner != WGPUTextureFormat_Undefined) {
    desc.viewFormatCount = 1;
    desc.viewFormats = &partner;
  }
  for (uint32_t i = 0; i < count; ++i) {
    WGPUTexture buffer = wgpuDeviceCreateTexture(device_, &desc);
    if (buffer == nullptr) return false;
    buffers_.push_back(buffer);
  }
  generated_ = wgpuDeviceCreateTexture(device_, &desc);
  return generated_ != nullptr && count > 0;
}

void FramegenSwapchain::Configure(const FramegenBinding& binding) {
  std::lock_guard lock(mutex_);
  binding_ = binding;
}

// The front job stays in jobs_ while it runs, so the wait also covers a callback in progress.
// Called from one of the owner's callbacks, it would wait for the very job that is running.
void FramegenSwapchain::Detach(const void* owner) {
  std::unique_lock lock(mutex_);
  if (binding_.owner == owner) binding_ = {};
  // Queued frames keep the binding they were presented with.
  changed_.wait(lock, [&] {
    return std::none_of(jobs_.begin(), jobs_.end(),
                        [&](const Job& job) { return job.binding.owner == owner; });
  });
}

void FramegenSwapchain::WaitIdle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return jobs_.empty() && !busy_; });
}

// stopping_ is set under the lock so that a thread between testing its condition and going to
// sleep cannot miss it. A stop request alone would not wake a plain condition variable. A later
// call finds no joinable thread and returns.
void FramegenSwapchain::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (presenter_.joinable()) {
    presenter_.request_stop();
    presenter_.join();
  }
}

uint32_t FramegenSwapchain::BufferCount() {
  std::lock_guard lock(mutex_);
  return static_cast<uint32_t>(buffers_.size());
}

void FramegenSwapchain::Size(uint32_t* width, uint32_t* height) {
  std::lock_guard lock(mutex_);
  if (width != nullptr) *width = width_;
  if (height != nullptr) *height = height_;
}

WGPUTextureFormat FramegenSwapchain::Format() {
  std::lock_guard lock(mutex_);
  return format_;
}

// Success adds a reference that the caller has to release. A texture still held across
// ResizeBuffers stays alive but is no longer a back buffer.
ZvResult FramegenSwapchain::GetBuffer(uint32_t index, WGPUTexture* out) {
  if (out == nullptr) return ZV_E_INVALID_ARG;
  std::lock_guard lock(mutex_);
  if (index >= buffers_.size()) {
    reported_failure_ = "no back buffer " + std::to_string(index);
    return ZV_E_INVALID_ARG;
  }
  wgpuTextureAddRef(buffers_[index]);
  *out = buffers_[index];
  return ZV_OK;
}

uint32_t FramegenSwapchain::CurrentBufferIndex() { return current_; }

ZvResult FramegenSwapchain::Fail(std::string text) {
  reported_failure_ = std::move(text);
  return ZV_E_FAIL;
}

// The job being shown still counts against capacity_. With three buffers and frames 0 and 1
// queued, presenting 2 blocks until 0 is done, so the game moves on to a buffer the presenter has
// finished with.
bool FramegenSwapchain::Queue(const Job& job) {
  {
    std::unique_lock lock(mutex_);
    // A full queue holds every back buffer but the one the game renders next.
    changed_.wait(lock, [&] { return jobs_.size() < capacity_ || stopping_; });
    if (stopping_) return false;
    jobs_.push_back(job);
  }
  changed_.notify_all();
  return true;
}

// ZV_OK means that the frame was queued, not that it was shown. If showing it fails, a later
// Present moves the text to where LastFailure finds it.
ZvResult FramegenSwapchain::Present(uint32_t sync_interval, uint32_t flags) {
  if (log_ != nullptr) log_(sync_interval);
  Job job;
  job.sync_interval = sync_interval;
  job.flags = flags;
  job.index = current_;
  {
    std::lock_guard lock(mutex_);
    job.binding = binding_;
    if (!failure_.empty()) reported_failure_ = std::move(failure_);
    // A moved-from string has unspecified contents, so without this an old failure could be
    // reported again.
    failure_.clear();
  }
  if (!Queue(job)) return Fail("the swap chain's context was destroyed");
  const uint32_t count = BufferCount();
  // Goes 0, 1, 2, 0 with three buffers. The zero check avoids a modulo by zero when a failed
  // resize has left none.
  current_ = count > 0 ? (current_ + 1) % count : 0;
  return ZV_OK;
}

ZvResult FramegenSwapchain::ResizeBuffers(uint32_t count, uint32_t width, uint32_t height) {
  // The frames queued before are shown at their old size first.
  WaitIdle();
  Job job;
  // The resize is a job because the presenter thread alone may resize the inner target. The
  // WaitIdle after queueing it makes the call synchronous, so resize_result_ and the new buffers
  // are settled on return.
  job.resize = true;
  job.count = count;
  job.width = width;
  job.height = height;
  if (!Queue(job)) return Fail("the swap chain's context was destroyed");
  WaitIdle();
  std::lock_guard lock(mutex_);
  current_ = 0;
  if (resize_result_ < 0) {
    reported_failure_ = std::move(failure_);
    failure_.clear();
  }
  return resize_result_;
}

ZvResult FramegenSwapchain::SetMaximumFrameLatency(uint32_t latency) {
  if (latency < 1 || latency > kMaxLatency) {
    return Fail("frame latency " + std::to_string(latency) + " is outside 1..16");
  }
  // Raising the limit from 1 to 3 adds 2 to the eventfd's counter in one write. Lowering it from 3
  // to 1 reads twice, since EFD_SEMAPHORE makes a read take a single signal, and EFD_NONBLOCK lets
  // a read return at once when none is left.
  if (latency > max_latency_) {
    const uint64_t more = latency - max_latency_;
    (void)!::write(latency_fd_, &more, sizeof more);
  } else {
    // Takes back what it can; frames already started keep their signals.
    for (uint32_t i = latency; i < max_latency_; ++i) {
      uint64_t one = 0;
      (void)!::read(latency_fd_, &one, sizeof one);
    }
  }
  max_latency_ = latency;
  return ZV_OK;
}

// The inner target's statistics may be read from any thread (and set no failure text here).
ZvResult FramegenSwapchain::LastPresentCount(uint32_t* out) {
  return inner_->table->GetLastPresentCount(inner_, out);
}

ZvResult FramegenSwapchain::FrameStatistics(ZvFrameStatistics* out) {
  return inner_->table->GetFrameStatistics(inner_, out);
}

// The pointer is into reported_failure_, so it is good until a call sets a new text or the object
// goes.
const char* FramegenSwapchain::LastFailure() { return reported_failure_.c_str(); }

// --- presenter thread

void FramegenSwapchain::PresenterMain(std::stop_token stop) {
  while (true) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      // What was queued before a stop is still shown.
      changed_.wait(lock, [&] { return !jobs_.empty() || stopping_ || stop.stop_requested(); });
      // Jobs left at a stop keep the loop going; it ends once the queue has run dry.
      if (jobs_.empty()) return;
      job = jobs_.front();
      busy_ = true;
    }
    if (job.resize) {
      Resize(job);
    } else {
      ShowFrame(job);
    }
    {
      std::lock_guard lock(mutex_);
      jobs_.pop_front();
      busy_ = false;
    }
    changed_.notify_all();
  }
}

// Locks mutex_ itself, so the caller must not hold it. A newer failure replaces an older one not
// yet reported.
void FramegenSwapchain::PresenterFailure(const char* call) {
  const char* text = inner_->table->GetLastFailure(inner_);
  std::lock_guard lock(mutex_);
  failure_ = std::string(call) + " failed: " + (text != nullptr ? text : "");
}

void FramegenSwapchain::ShowFrame(const Job& job) {
  WGPUTexture real = nullptr;
  WGPUTexture generated = nullptr;
  {
    std::lock_guard lock(mutex_);
    // A failed resize can leave fewer buffers than before, or none; such a frame is dropped.
    if (job.index >= buffers_.size()) return;
    // Borrowed without a reference: Resize replaces these textures on this same thread, and the
    // destructor frees them after joining it.
    real = buffers_[job.index];
    generated = generated_;
  }
  const FramegenBinding& b = job.binding;
  if (b.enabled && b.generate != nullptr) {
    // Generation and the transfer to the inner target share this encoder, so one submission
    // carries both in order.
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device_, nullptr);
    const ZvCommandList list{device_, encoder};
    ZvFfxDispatchFramegenDesc desc{};
    desc.header.type = ZV_FFX_DESC_DISPATCH_FRAMEGEN;
    desc.command_list = &list;
    desc.present_color = Resource(real, kStateCopySource);
    desc.output = Resource(generated, kStateUnorderedAccess);
    desc.generated_frame_count = 1;
    desc.frame_id = b.frame_id;
    if (b.generate(&desc, b.generate_data) == ZV_FFX_OK) {
      (void)Show(encoder, generated, true, job);
    } else {
      Submit(queue_, encoder);  // what the callback recorded goes, but no frame from it
    }
    wgpuCommandEncoderRelease(encoder);
  }
  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device_, nullptr);
  if (Show(encoder, real, false, job)) {
    // Signalled for the game's own frame alone; counting in-between frames too would let the game
    // start more frames than its latency allows.
    const uint64_t one = 1;
    (void)!::write(latency_fd_, &one, sizeof one);
  }
  wgpuCommandEncoderRelease(encoder);
}

// Submits the encoder on both the failing and the normal path, but leaves releasing it to
// ShowFrame.
bool FramegenSwapchain::Show(WGPUCommandEncoder encoder, WGPUTexture source, bool generated,
                             const Job& job) {
  // Asked anew for each image, since presenting the in-between frame may have moved the inner
  // target on.
  const uint32_t index = inner_->table->GetCurrentBufferIndex(inner_);
  WGPUTexture target = nullptr;
  if (inner_->table->GetBuffer(inner_, index, &target) < 0) {
    PresenterFailure("GetBuffer");
    Submit(queue_, encoder);
    return false;
  }
  const FramegenBinding& b = job.binding;
  // A bound callback replaces the blit, so filling the target is up to it. Its result is ignored
  // and the present goes ahead.
  if (b.present != nullptr) {
    const ZvCommandList list{device_, encoder};
    ZvFfxPresentCallbackDesc desc{};
    desc.header.type = ZV_FFX_DESC_PRESENT_CALLBACK;
    desc.command_list = &list;
    desc.current_back_buffer = Resource(source, kStateCopySource);
    desc.output_swapchain_buffer = Resource(target, kStateCopyDest);
    desc.is_generated_frame = generated;
    desc.frame_id = b.frame_id;
    (void)b.present(&desc, b.present_data);
  } else {
    // Drawn, not copied: the inner target's buffers need only be renderable.
    RecordBlit(device_, encoder, source, target);
  }
  // Has to precede Present, so that the commands filling the buffer are already on the queue.
  Submit(queue_, encoder);
  wgpuTextureRelease(target);
  if (inner_->table->Present(inner_, job.sync_interval, job.flags) < 0) {
    PresenterFailure("Present");
    return false;
  }
  return true;
}

void FramegenSwapchain::Resize(const Job& job) {
  const ZvResult result = inner_->table->ResizeBuffers(inner_, job.count, job.width, job.height);
  // Called ahead of the lock below, because PresenterFailure takes mutex_ too.
  if (result < 0) PresenterFailure("ResizeBuffers");
  std::lock_guard lock(mutex_);
  // The own buffers follow whatever the inner target has now.
  const bool made = MakeBuffersLocked();
  // An error from the inner target takes precedence; ZV_E_FAIL is for an inner resize that worked
  // while the own textures could not be made.
  resize_result_ = result < 0 ? result : made ? ZV_OK : ZV_E_FAIL;
  if (result >= 0 && !made) failure_ = "ResizeBuffers failed: no back buffers";
}

}  // namespace zstandin

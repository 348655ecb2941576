// The present target: a swapchain of our own with the operations a flip-model swapchain offers.
// Its back buffers are WebGPU textures; Present hands the current one to the output (a window
// surface, or nothing for the headless kind) and queues it for the screen, where a display
// clock's vblanks take frames off the queue. A frame-latency object (a semaphore eventfd) counts
// how many more frames may be started: it starts at the maximum latency, gains one whenever a
// frame leaves the queue and loses one at every successful wait.
//
// Threads: the back buffers, Present, ResizeBuffers and SetMaximumFrameLatency belong to one
// thread (the main thread); the statistics may be read from any thread; a thread of the target
// ("present-vblank") waits for the display's vblanks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "platform/clock/clock.h"
#include "platform/display/display_clock.h"
#include "platform/gpu/handle.h"
#include "platform/present/frame_queue.h"
#include "platform/present/swapchain_target.h"
#include "platform/swapchain_stats/swapchain_stats.h"
#include "platform/wait/counting_event.h"

namespace zpresent {

// Present flag: show the frame at once, even in the middle of a scan (sync interval 0 only).
inline constexpr uint32_t kPresentAllowTearing = 0x200;
inline constexpr uint32_t kMaxSyncInterval = 4;
inline constexpr uint32_t kMinBufferCount = 2;
inline constexpr uint32_t kMaxBufferCount = 16;
inline constexpr uint32_t kMaxFrameLatency = 16;

struct PresentTargetDesc {
  std::string buffer_label;
  // The back buffers' format; sRGB formats stay sRGB (the window surface shows the same bytes).
  WGPUTextureFormat format = WGPUTextureFormat_BGRA8Unorm;
  WGPUTextureUsage usage = WGPUTextureUsage_RenderAttachment;
  std::vector<WGPUTextureFormat> view_formats;
  uint32_t width = 1;
  uint32_t height = 1;
  uint32_t buffer_count = 3;
  bool premultiplied = false;
};

// One frame handed to the output.
struct ShownFrame {
  WGPUTexture buffer = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  WGPUPresentMode mode = WGPUPresentMode_Fifo;
  // Changes whenever the back buffers are made anew, so that outputs drop what they keep per
  // buffer.
  uint64_t buffers_generation = 0;
};

// Where frames go. One implementation per kind (headless/, x11/).
class PresentOutput {
 public:
  virtual ~PresentOutput() = default;
  virtual std::string_view Kind() const = 0;
  virtual bool TearingSupported() const = 0;
  // Usage the back buffers need besides the caller's, for the output to read them.
  virtual WGPUTextureUsage BufferUsage() const = 0;
  // Main thread; the frame's buffer holds the finished frame.
  [[nodiscard]] virtual zb::Status Show(const ShownFrame& frame) = 0;
};

struct PresentTargetEnv {
  // The display whose vblanks take frames off the queue; shared with whoever else follows the
  // same display. Null: the owner calls DeliverVblank itself (tests).
  std::shared_ptr<zdisplay::DisplayClock> display;
  // Stamps presents and vblanks; must outlive the target. Null: the process clock.
  zplatform::Clock* clock = nullptr;
};

[[nodiscard]] zb::Status ValidateDesc(const PresentTargetDesc& desc, uint32_t max_dimension);
[[nodiscard]] zb::Status ValidatePresent(uint32_t sync_interval, uint32_t flags,
                                         bool tearing_supported);

class PresentTarget final : public SwapchainTarget {
 public:
  // Makes the back buffers at once; `device` is kept with an added reference.
  [[nodiscard]] static zb::Result<std::shared_ptr<PresentTarget>> Create(
      WGPUDevice device, const PresentTargetDesc& desc, std::unique_ptr<PresentOutput> output,
      PresentTargetEnv env);
  ~PresentTarget() override;
  PresentTarget(const PresentTarget&) = delete;
  PresentTarget& operator=(const PresentTarget&) = delete;

  std::string_view kind() const { return output_->Kind(); }
  WGPUDevice device() const override { return device_.get(); }
  uint32_t width() const override { return desc_.width; }
  uint32_t height() const override { return desc_.height; }
  uint32_t buffer_count() const override { return desc_.buffer_count; }
  WGPUTextureFormat format() const override { return desc_.format; }

  // A new reference to back buffer `index`.
  [[nodiscard]] zb::Result<zplatform::gpu::TextureHandle> GetBuffer(
      uint32_t index) const override;
  uint32_t CurrentBackBufferIndex() const override { return current_; }

  // Shows the current back buffer and queues it. With a sync interval of 1 or more the call
  // waits (at most kPresentBlockBound) while every other buffer is queued, as a swapchain whose
  // buffers are all in use does.
  [[nodiscard]] zb::Status Present(uint32_t sync_interval, uint32_t flags) override;
  static constexpr std::chrono::milliseconds kPresentBlockBound{100};

  // Hands the last presented frame to the output again, so that what the output draws over it
  // (the web view layer) shows without a new frame. Not a present: no count, no statistics, no
  // latency signal. Before the first present (and after a resize) black. Any thread.
  [[nodiscard]] zb::Status ShowAgain();

  // Drops the back buffers and makes `count` new ones of the new size. On failure the target
  // has no back buffers until a later resize succeeds.
  [[nodiscard]] zb::Status ResizeBuffers(uint32_t count, uint32_t width,
                                         uint32_t height) override;

  [[nodiscard]] zb::Status SetMaximumFrameLatency(uint32_t latency) override;
  uint32_t maximum_frame_latency() const override { return max_latency_; }
  zplatform::wait::Waitable& FrameLatencyWaitable() override { return latency_event_; }

  // Any thread.
  zb::Result<uint32_t> LastPresentCount() override;
  zb::Result<zswapchain::FrameStatistics> GetFrameStatistics() override;
  uint32_t RefreshCount();

  bool TearingSupported() const override { return output_->TearingSupported(); }
  // Blocks until the display's next vblank.
  [[nodiscard]] zb::Status WaitForVblank();

  // A vblank at `t`, for an owner without a display clock; any thread.
  void DeliverVblank(int64_t t);

 private:
  PresentTarget(zplatform::gpu::DeviceHandle device, const PresentTargetDesc& desc,
                std::unique_ptr<PresentOutput> output, PresentTargetEnv env,
                zplatform::wait::CountingEvent latency_event);
  [[nodiscard]] zb::Status MakeBuffers();
  void VblankMain(std::stop_token stop);

  zplatform::gpu::DeviceHandle device_;
  zplatform::gpu::InstanceHandle instance_;
  PresentTargetDesc desc_;
  std::unique_ptr<PresentOutput> output_;
  std::shared_ptr<zdisplay::DisplayClock> display_;
  zplatform::Clock& clock_;
  zplatform::wait::CountingEvent latency_event_;
  uint32_t max_latency_ = 1;
  uint32_t max_dimension_ = 0;

  // main thread:
  std::vector<zplatform::gpu::TextureHandle> buffers_;
  uint32_t current_ = 0;
  uint64_t buffers_generation_ = 0;

  // Serialises the output between Present and ShowAgain, which may come from different threads.
  std::mutex show_mutex_;
  ShownFrame last_shown_;                          // guarded by show_mutex_
  zplatform::gpu::TextureHandle last_shown_buffer_;  // guarded by show_mutex_
  zplatform::gpu::TextureHandle blank_;              // guarded by show_mutex_

  std::mutex mutex_;
  std::condition_variable vblank_seen_;
  FrameQueue queue_;  // guarded by mutex_

  std::jthread vblank_thread_;  // last: joined before the rest goes
};

}  // namespace zpresent

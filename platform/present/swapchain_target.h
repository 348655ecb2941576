// What the own swapchain and the present monitor ask of a swapchain: its back buffers, presents,
// resizes, the frame-latency object and the present statistics. The present target implements
// it, and so does a vendor library's object (its proxy of our target, or a swapchain of its own)
// seen through platform/vendor/present.
//
// Threads: as PresentTarget: everything but the statistics belongs to one thread at a time.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "platform/gpu/handle.h"
#include "platform/swapchain_stats/swapchain_stats.h"
#include "platform/wait/wait.h"

namespace zpresent {

class SwapchainTarget : public zswapchain::SwapchainStats {
 public:
  virtual WGPUDevice device() const = 0;
  virtual uint32_t width() const = 0;
  virtual uint32_t height() const = 0;
  virtual uint32_t buffer_count() const = 0;
  virtual WGPUTextureFormat format() const = 0;
  virtual bool TearingSupported() const = 0;

  // A new reference to back buffer `index`.
  [[nodiscard]] virtual zb::Result<zplatform::gpu::TextureHandle> GetBuffer(
      uint32_t index) const = 0;
  virtual uint32_t CurrentBackBufferIndex() const = 0;
  [[nodiscard]] virtual zb::Status Present(uint32_t sync_interval, uint32_t flags) = 0;
  [[nodiscard]] virtual zb::Status ResizeBuffers(uint32_t count, uint32_t width,
                                                 uint32_t height) = 0;
  [[nodiscard]] virtual zb::Status SetMaximumFrameLatency(uint32_t latency) = 0;
  virtual uint32_t maximum_frame_latency() const = 0;
  virtual zplatform::wait::Waitable& FrameLatencyWaitable() = 0;
};

}  // namespace zpresent

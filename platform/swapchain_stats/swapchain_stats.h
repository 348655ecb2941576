// What a present target tells about its presents from the outside: how many presents it has
// queued and when the latest one reached the screen. The present target implements it; the
// present monitor polls it from its own thread, so implementations must allow calls from any thread.
#pragma once

#include <cstdint>

#include "base/result.h"

namespace zswapchain {

// The newest present that the display has shown.
struct FrameStatistics {
  uint32_t present_count = 0;          // present count of that present (0: nothing shown yet)
  uint32_t present_refresh_count = 0;  // vblank count at which it was shown
  int64_t sync_qpc_time = 0;           // clock ticks of that vblank
};

class SwapchainStats {
 public:
  virtual ~SwapchainStats() = default;

  // Presents queued so far (0 before the first present).
  [[nodiscard]] virtual zb::Result<uint32_t> LastPresentCount() = 0;
  [[nodiscard]] virtual zb::Result<FrameStatistics> GetFrameStatistics() = 0;
};

}  // namespace zswapchain

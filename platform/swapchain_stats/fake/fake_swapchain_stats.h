// Swapchain statistics that a test sets by hand; every call may come from another thread.
#pragma once

#include <mutex>

#include "platform/swapchain_stats/swapchain_stats.h"

namespace zswapchain {

class FakeSwapchainStats final : public SwapchainStats {
 public:
  zb::Result<uint32_t> LastPresentCount() override;
  zb::Result<FrameStatistics> GetFrameStatistics() override;

  void SetLastPresentCount(uint32_t count);
  void SetFrameStatistics(const FrameStatistics& stats);
  // While set, the call fails as a lost device's would.
  void FailLastPresentCount(bool fail);
  void FailFrameStatistics(bool fail);

 private:
  std::mutex mutex_;
  // guarded by mutex_:
  uint32_t last_present_count_ = 0;
  FrameStatistics frame_statistics_;
  bool fail_count_ = false;
  bool fail_statistics_ = false;
};

}  // namespace zswapchain

/*
 * Answers swapchain statistics queries with values that a test has set. Setters and queries share
 * one mutex, so a FrameStatistics is copied whole and never seen half updated. The two failure
 * switches are independent of each other and leave the stored values alone: once a switch is off
 * again, its query returns the last value set.
 */
#include "platform/swapchain_stats/fake/fake_swapchain_stats.h"

#include <string>

#include "platform/swapchain_stats/messages.h"

namespace zswapchain {

zb::Result<uint32_t> FakeSwapchainStats::LastPresentCount() {
  std::lock_guard lock(mutex_);
  if (fail_count_) return zb::MakeError(zb::ErrorKind::kUnavailable, std::string(msg::kFakeFailure));
  return last_present_count_;
}

zb::Result<FrameStatistics> FakeSwapchainStats::GetFrameStatistics() {
  std::lock_guard lock(mutex_);
  if (fail_statistics_) {
    return zb::MakeError(zb::ErrorKind::kUnavailable, std::string(msg::kFakeFailure));
  }
  return frame_statistics_;
}

void FakeSwapchainStats::SetLastPresentCount(uint32_t count) {
  std::lock_guard lock(mutex_);
  last_present_count_ = count;
}

void FakeSwapchainStats::SetFrameStatistics(const FrameStatistics& stats) {
  std::lock_guard lock(mutex_);
  frame_statistics_ = stats;
}

void FakeSwapchainStats::FailLastPresentCount(bool fail) {
  std::lock_guard lock(mutex_);
  fail_count_ = fail;
}

void FakeSwapchainStats::FailFrameStatistics(bool fail) {
  std::lock_guard lock(mutex_);
  fail_statistics_ = fail;
}

}  // namespace zswapchain

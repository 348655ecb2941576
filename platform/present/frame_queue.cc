#include "platform/present/frame_queue.h"

namespace zpresent {

FrameQueue::Presented FrameQueue::Present(uint32_t sync_interval, bool tearing, int64_t now) {
  Presented presented{++present_count_, 0};
  if (tearing) {
    presented.retired = static_cast<uint32_t>(queue_.size()) + 1;
    queue_.clear();
    Show(present_count_, now);
    return presented;
  }
  queue_.push_back({present_count_, sync_interval});
  return presented;
}

uint32_t FrameQueue::Vblank(int64_t t) {
  ++refresh_count_;
  uint32_t retired = 0;
  // A newer present replaces a sync-interval-0 one that has not reached the screen yet.
  while (queue_.size() > 1 && queue_.front().sync_interval == 0) {
    queue_.pop_front();
    ++retired;
  }
  if (queue_.empty()) return retired;
  const Queued& head = queue_.front();
  // The previous frame stays on screen for the head's sync interval first.
  const bool due = head.sync_interval == 0 || shown_.present_count == 0 ||
                   refresh_count_ - shown_.present_refresh_count >= head.sync_interval;
  if (due) {
    Show(head.present_count, t);
    queue_.pop_front();
    ++retired;
  }
  return retired;
}

void FrameQueue::Show(uint32_t present_count, int64_t t) {
  shown_.present_count = present_count;
  shown_.present_refresh_count = refresh_count_;
  shown_.sync_qpc_time = t;
}

}  // namespace zpresent

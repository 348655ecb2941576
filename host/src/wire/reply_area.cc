#include "host/src/wire/reply_area.h"

namespace zantrel_host::wire {

void ReplyArea::Reset() {
  cursor_ = 0;
  placed_ = 0;
  held_.clear();
}

void ReplyArea::Acknowledge(uint32_t ack) {
  // A reply is handled when the count has passed its number; counts wrap, and the page is never
  // more than 2^31 replies behind.
  while (!held_.empty()) {
    const uint32_t behind = ack - held_.front().number;
    if (behind == 0 || behind > 0x80000000u) break;
    held_.pop_front();
  }
}

bool ReplyArea::Overlaps(uint64_t offset, uint64_t size) const {
  if (size == 0) return false;
  for (const Held& range : held_) {
    if (range.size != 0 && offset < range.offset + range.size && range.offset < offset + size) {
      return true;
    }
  }
  return false;
}

std::optional<uint64_t> ReplyArea::Place(uint64_t n) {
  if (n > bytes_) return std::nullopt;
  uint64_t offset = cursor_;
  if (offset + n > bytes_) offset = 0;
  if (Overlaps(offset, n)) return std::nullopt;
  held_.push_back({placed_, offset, n});
  ++placed_;
  cursor_ = (offset + n + 7) / 8 * 8;
  return offset;
}

void ReplyArea::CountEmpty() { ++placed_; }

}  // namespace zantrel_host::wire

// Placement of map replies in the reply area. The page copies a reply's bytes out in its message
// handler and then counts it in H_REPLY_ACK; until then its range is held, and a reply that would
// overlap a held range is not placed (the caller answers it with "big", through the snapshot
// area), so bytes the page has not read are never overwritten.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace zantrel_host::wire {

class ReplyArea {
 public:
  explicit ReplyArea(uint64_t bytes) : bytes_(bytes) {}

  // A new document: its page counts from 0 again; nothing it could read is held any more.
  void Reset();

  // Frees the ranges the page has handled: `ack` counts the replies with "n" it has copied.
  void Acknowledge(uint32_t ack);

  // The offset for n bytes, or none when they do not fit without overlapping a held range (or
  // the area). A placed range counts as one reply carrying "n".
  std::optional<uint64_t> Place(uint64_t n);
  // A reply carrying "n" with no bytes of its own (a shadow map's): counted, holds nothing.
  void CountEmpty();

  uint64_t cursor() const { return cursor_; }
  uint32_t placed() const { return placed_; }
  size_t held() const { return held_.size(); }

 private:
  struct Held {
    uint32_t number;  // its place in the count of replies carrying "n"
    uint64_t offset;
    uint64_t size;
  };
  bool Overlaps(uint64_t offset, uint64_t size) const;

  uint64_t bytes_;
  uint64_t cursor_ = 0;
  uint32_t placed_ = 0;  // replies carrying "n" since the document's hello, modulo 2^32
  std::deque<Held> held_;
};

}  // namespace zantrel_host::wire

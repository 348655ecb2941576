// The page's side of a snapshot-area transfer, on a thread of its own, as tests and the bench
// need it: waits for H_SNAP to show the sequence number, copies each part out of the snapshot
// area and acknowledges it in H_SNAP_ACK, and waits for the next part. It spins as the page
// does; the host publishes every word it waits for, failures included.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "host/src/wire/layout.h"
#include "platform/shared_region/memory/memory_region.h"

namespace zantrel_host::wire::testing {

struct TakenTransfer {
  uint32_t width_word = 0;   // a snapshot's width, a map pull's total length
  uint32_t height_word = 0;  // a snapshot's height, 0 for a map pull
  std::vector<uint32_t> part_bytes;  // the bytes word of each part, 0xffffffff included
  std::vector<uint8_t> bytes;        // what the parts held, in order
  bool failed = false;               // a part of 0xffffffff bytes, 0 bytes, or too many
  bool complete = false;
};

class PartTaker {
 public:
  // Takes the transfer `seq`. `before_ack`, when set, runs on the taker's thread before part
  // n (counted from 1) is acknowledged; returning false leaves that part unacknowledged and
  // ends the taker, as a page that stopped answering.
  PartTaker(zplatform::shared_region::MemoryRegion& region, const WireLayout& layout,
            uint32_t seq, std::function<bool(uint32_t part)> before_ack = nullptr)
      : region_(region), layout_(layout), seq_(seq), before_ack_(std::move(before_ack)) {
    region_.PageStoreWord(kHSnapAck, 0);
    thread_ = std::jthread([this] { Take(); });
  }
  ~PartTaker() {
    stop_.store(true);
  }

  // Waits for the taker to end and hands over what it took.
  TakenTransfer Join() {
    thread_.join();
    return std::move(taken_);
  }

 private:
  // False when stopped first.
  bool SpinUntil(uint32_t index, uint32_t value) {
    while (region_.PageLoadWord(index) != value) {
      if (stop_.load()) return false;
      std::this_thread::yield();
    }
    return true;
  }

  void Take() {
    if (!SpinUntil(kHSnap, seq_)) return;
    taken_.width_word = region_.PageLoadWord(kHSnap + 3);
    taken_.height_word = region_.PageLoadWord(kHSnap + 4);
    const uint64_t total = taken_.height_word == 0
                               ? uint64_t{taken_.width_word}
                               : uint64_t{taken_.width_word} * taken_.height_word * 4;
    taken_.bytes.reserve(total);
    const uint8_t* reply =
        reinterpret_cast<const uint8_t*>(region_.PageBytes().data()) + layout_.reply_offset();
    for (uint32_t part = 1;; ++part) {
      const uint32_t offset = region_.PageLoadWord(kHSnap + 1);
      const uint32_t n = region_.PageLoadWord(kHSnap + 2);
      taken_.part_bytes.push_back(n);
      if (n == 0xffffffff || n == 0 || taken_.bytes.size() + n > total) {
        taken_.failed = true;
        return;
      }
      taken_.bytes.insert(taken_.bytes.end(), reply + offset, reply + offset + n);
      if (before_ack_ && !before_ack_(part)) return;
      region_.PageStoreWord(kHSnapAck, static_cast<uint32_t>(taken_.bytes.size()));
      if (taken_.bytes.size() == total) {
        taken_.complete = true;
        return;
      }
      if (!SpinUntil(kHSnapPart, part + 1)) return;
    }
  }

  zplatform::shared_region::MemoryRegion& region_;
  WireLayout layout_;
  uint32_t seq_;
  std::function<bool(uint32_t)> before_ack_;
  std::atomic<bool> stop_{false};
  TakenTransfer taken_;
  std::jthread thread_;
};

}  // namespace zantrel_host::wire::testing

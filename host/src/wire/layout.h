// The shared buffer's layout: a 64-word header, the ring the page writes records into, the reply
// area for map replies and the snapshot area. Word indexes count 32-bit words from the buffer's
// start; all numbers are little-endian.
#pragma once

#include <cstdint>
#include <string>

namespace zantrel_host::wire {

inline constexpr uint64_t kHeaderWords = 64;
inline constexpr uint64_t kRingStart = kHeaderWords;  // BASE
inline constexpr uint64_t kReplyBytes = 16ull << 20;
inline constexpr uint64_t kMiB = 1ull << 20;

// Header words. The host writes H_DONE, the snapshot words, H_TICK and H_VBLANK; the page writes
// H_SNAP_ACK and H_REPLY_ACK, which the host only reads.
inline constexpr uint32_t kHDone = 2;
inline constexpr uint32_t kHSnap = 3;
inline constexpr uint32_t kHTick = 8;
inline constexpr uint32_t kHSnapAck = 9;
inline constexpr uint32_t kHSnapPart = 10;
inline constexpr uint32_t kHVblank = 11;
// Map replies carrying "n" that the page has handled (copied out), a running count.
inline constexpr uint32_t kHReplyAck = 12;

struct WireLayout {
  uint64_t ring_bytes = 0;
  uint64_t snapshot_bytes = 0;

  uint64_t ring_start() const { return kRingStart; }
  uint64_t ring_end() const { return kRingStart + ring_bytes / 4; }  // END
  uint64_t ring_words() const { return ring_bytes / 4; }
  uint64_t reply_offset() const { return ring_bytes + kHeaderWords * 4; }  // REPLY, in bytes
  uint64_t total_bytes() const { return snapshot_bytes + ring_bytes + kReplyBytes + kHeaderWords * 4; }
};

// The JSON posted with the buffer: {"wire":1,"ring":256,"ringBytes":…,"reply":…,"replyBytes":…}.
std::string SharedBufferJson(const WireLayout& layout);

}  // namespace zantrel_host::wire

// WebSocket frames of the transport: the host sends unmasked binary frames; the peer's frames
// must be masked, binary (or control), and a message is bounded before it is buffered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zplatform::browser::shared {

// One binary message as a single frame, unmasked (server to client).
void AppendBinaryFrame(std::string& out, std::span<const std::byte> payload);
void AppendControlFrame(std::string& out, uint8_t opcode, std::span<const std::byte> payload);
// Client-side framing, masked: for tests acting as the page's worker.
std::string MaskedBinaryFrame(std::span<const std::byte> payload, uint32_t mask_key);

inline constexpr uint8_t kOpContinuation = 0;
inline constexpr uint8_t kOpText = 1;
inline constexpr uint8_t kOpBinary = 2;
inline constexpr uint8_t kOpClose = 8;
inline constexpr uint8_t kOpPing = 9;
inline constexpr uint8_t kOpPong = 10;

struct Frame {
  uint8_t opcode = 0;
  bool fin = true;
  std::vector<std::byte> payload;
};

// Cuts frames out of a byte stream. Any violation (an unmasked or text frame when masking is
// required, a reserved bit, an oversized length, a fragmented control frame) sets failed() and
// stops for good.
class FrameReader {
 public:
  FrameReader(size_t max_message_bytes, bool require_mask)
      : max_message_(max_message_bytes), require_mask_(require_mask) {}

  void Feed(std::span<const std::byte> bytes);
  // The next whole message (continuations joined) or control frame; false when none is ready.
  bool Next(Frame& out);
  bool failed() const { return failed_; }

 private:
  bool ParseOne();

  const size_t max_message_;
  const bool require_mask_;
  bool failed_ = false;
  std::vector<std::byte> buffer_;
  size_t consumed_ = 0;
  Frame partial_;  // a fragmented data message being joined
  bool in_message_ = false;
  std::vector<Frame> ready_;
  size_t ready_next_ = 0;
};

}  // namespace zplatform::browser::shared

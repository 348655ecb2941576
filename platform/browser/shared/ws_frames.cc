/*
 * Builds WebSocket frames for sending and cuts received bytes back into messages. On the reading
 * side Feed collects bytes and runs ParseOne until no whole frame is left; finished messages and
 * control frames queue up for Next. Feed must therefore come before Next, and one Feed may make
 * several frames ready. After a violation further input is ignored, but frames finished earlier
 * can still be taken.
 */
#include "platform/browser/shared/ws_frames.h"

#include <cstring>

namespace zplatform::browser::shared {
namespace {

// Picks the shortest of three length forms, with the mask bit sharing the first length byte. A
// length of 5 is written as is; 300 becomes the marker 126 followed by the bytes 1 and 44, high
// byte first.
void AppendHeader(std::string& out, uint8_t first, uint64_t length, bool masked) {
  const uint8_t mask_bit = masked ? 0x80 : 0;
  out.push_back(static_cast<char>(first));
  if (length < 126) {
    out.push_back(static_cast<char>(mask_bit | length));
  } else if (length <= 0xffff) {
    out.push_back(static_cast<char>(mask_bit | 126));
    out.push_back(static_cast<char>(length >> 8));
    out.push_back(static_cast<char>(length));
  } else {
    out.push_back(static_cast<char>(mask_bit | 127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(length >> shift));
  }
}

}  // namespace

void AppendBinaryFrame(std::string& out, std::span<const std::byte> payload) {
  AppendHeader(out, 0x80 | kOpBinary, payload.size(), false);
  out.append(reinterpret_cast<const char*>(payload.data()), payload.size());
}

void AppendControlFrame(std::string& out, uint8_t opcode, std::span<const std::byte> payload) {
  AppendHeader(out, 0x80 | opcode, payload.size(), false);
  out.append(reinterpret_cast<const char*>(payload.data()), payload.size());
}

std::string MaskedBinaryFrame(std::span<const std::byte> payload, uint32_t mask_key) {
  std::string out;
  AppendHeader(out, 0x80 | kOpBinary, payload.size(), true);
  const uint8_t mask[4] = {static_cast<uint8_t>(mask_key >> 24), static_cast<uint8_t>(mask_key >> 16),
                           static_cast<uint8_t>(mask_key >> 8), static_cast<uint8_t>(mask_key)};
  out.append(reinterpret_cast<const char*>(mask), 4);
  for (size_t i = 0; i < payload.size(); ++i) {
    out.push_back(static_cast<char>(static_cast<uint8_t>(payload[i]) ^ mask[i % 4]));
  }
  return out;
}

void FrameReader::Feed(std::span<const std::byte> bytes) {
  if (failed_) return;
  // With every byte used up, the buffer can start over without moving anything.
  if (consumed_ > 0 && consumed_ == buffer_.size()) {
    buffer_.clear();
    consumed_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  while (!failed_ && ParseOne()) {
  }
  // Dropping used bytes means moving the rest to the front, so it waits until more than 1 MiB is
  // used and that is over half the buffer. Less is then moved than is freed.
  if (consumed_ > (1u << 20) && consumed_ * 2 > buffer_.size()) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(consumed_));
    consumed_ = 0;
  }
}

bool FrameReader::ParseOne() {
  const size_t avail = buffer_.size() - consumed_;
  const auto* p = reinterpret_cast<const uint8_t*>(buffer_.data() + consumed_);
  if (avail < 2) return false;
  const bool fin = (p[0] & 0x80) != 0;
  const uint8_t opcode = p[0] & 0x0f;
  const bool masked = (p[1] & 0x80) != 0;
  uint64_t length = p[1] & 0x7f;
  size_t head = 2;
  const bool control = opcode >= 8;
  if ((p[0] & 0x70) != 0 || (require_mask_ && !masked) || opcode == kOpText ||
      (opcode > kOpBinary && !control) || opcode > kOpPong || (control && (!fin || length > 125))) {
    failed_ = true;
    return false;
  }
  if (length == 126) {
    if (avail < 4) return false;
    length = (uint64_t{p[2]} << 8) | p[3];
    head = 4;
  } else if (length == 127) {
    if (avail < 10) return false;
    length = 0;
    for (int i = 0; i < 8; ++i) length = (length << 8) | p[2 + i];
    head = 10;
  }
  const size_t so_far = in_message_ && !control ? partial_.payload.size() : 0;
  // The single length is tested first: it can be close to 2^64, and the sum after it could wrap.
  // Both tests need only the head, so an oversized message is refused before its payload is
  // collected.
  if (length > max_message_ || so_far + length > max_message_) {
    failed_ = true;
    return false;
  }
  if ((opcode == kOpContinuation) != (in_message_ && !control) && !control) {
    failed_ = true;  // a continuation with no message, or a new message inside one
    return false;
  }
  const size_t mask_at = head;
  if (masked) head += 4;
  // Not an error, only too few bytes so far. Nothing has been consumed, so the next Feed reads
  // this head again from its start.
  if (avail < head + length) return false;
  std::vector<std::byte> payload(buffer_.begin() + static_cast<ptrdiff_t>(consumed_ + head),
                                 buffer_.begin() + static_cast<ptrdiff_t>(consumed_ + head + length));
  if (masked) {
    const uint8_t* mask = p + mask_at;
    for (size_t i = 0; i < payload.size(); ++i) {
      payload[i] = static_cast<std::byte>(static_cast<uint8_t>(payload[i]) ^ mask[i % 4]);
    }
  }
  consumed_ += head + length;
  if (control) {
    // A control frame may arrive between the pieces of a message. It is queued at once, ahead of
    // that message, and leaves `partial_` alone.
    ready_.push_back(Frame{opcode, true, std::move(payload)});
    return true;
  }
  if (!in_message_) {
    // Keeps the first piece's opcode, so a joined message reports binary and not continuation.
    partial_ = Frame{opcode, fin, std::move(payload)};
  } else {
    partial_.payload.insert(partial_.payload.end(), payload.begin(), payload.end());
  }
  in_message_ = !fin;
  if (fin) {
    partial_.fin = true;
    ready_.push_back(std::move(partial_));
    partial_ = Frame{};
  }
  return true;
}

bool FrameReader::Next(Frame& out) {
  // Taken frames keep their slots until the queue runs dry; only then is it cleared and the index
  // reset.
  if (ready_next_ >= ready_.size()) {
    ready_.clear();
    ready_next_ = 0;
    return false;
  }
  out = std::move(ready_[ready_next_++]);
  return true;
}

}  // namespace zplatform::browser::shared

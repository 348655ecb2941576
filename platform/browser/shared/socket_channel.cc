#include "platform/browser/shared/socket_channel.h"

#include <errno.h>
#include <sys/socket.h>

#include "platform/browser/shared/socket_send.h"
#include "platform/browser/shared/transport_records.h"

namespace zplatform::browser::shared {

SocketChannel::SocketChannel(wait::UniqueFd socket, std::string early)
    : socket_(std::move(socket)), early_(std::move(early)) {}

bool SocketChannel::Send(std::string_view records) {
  frame_.clear();
  AppendBinaryFrame(frame_, AsBytes(records));
  return SendAll(socket_.get(), frame_);
}

RegionChannel::Got SocketChannel::Receive(std::vector<std::byte>& message, size_t max_bytes) {
  if (!reader_) {
    reader_ = std::make_unique<FrameReader>(max_bytes, /*require_mask=*/true);
    reader_->Feed(AsBytes(early_));
    early_.clear();
  }
  std::vector<std::byte> buf(1 << 16);
  while (true) {
    Frame frame;
    while (reader_->Next(frame)) {
      if (frame.opcode == kOpClose) return Got::kEnded;
      // The page's worker never pings; pings and pongs are ignored.
      if (frame.opcode != kOpBinary) continue;
      message = std::move(frame.payload);
      return Got::kMessage;
    }
    if (reader_->failed()) return Got::kMalformed;
    const ssize_t n = ::recv(socket_.get(), buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Got::kEnded;
    reader_->Feed(std::span(buf.data(), static_cast<size_t>(n)));
  }
}

void SocketChannel::Shutdown() {
  // The descriptor stays open until the channel goes, so no thread ever uses a reused number.
  ::shutdown(socket_.get(), SHUT_RDWR);
}

}  // namespace zplatform::browser::shared

// The region's channel over the loopback WebSocket a listener accepted: unmasked binary frames to
// the page, masked binary frames from it (pings and pongs ignored, a close ends it).
#pragma once

#include <memory>
#include <string>

#include "platform/browser/shared/region_channel.h"
#include "platform/browser/shared/ws_frames.h"
#include "platform/wait/unique_fd.h"

namespace zplatform::browser::shared {

class SocketChannel final : public RegionChannel {
 public:
  // `early` holds bytes the peer sent with its handshake.
  SocketChannel(wait::UniqueFd socket, std::string early);

  bool Send(std::string_view records) override;
  Got Receive(std::vector<std::byte>& message, size_t max_bytes) override;
  void Shutdown() override;

 private:
  wait::UniqueFd socket_;
  std::string early_;
  std::unique_ptr<FrameReader> reader_;  // made at the first Receive, with its bound
  std::string frame_;                    // writer thread
};

}  // namespace zplatform::browser::shared

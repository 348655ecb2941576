// What carries a mirrored region's records between the host and the page's transport worker: one
// message is a sequence of records (transport_records.h). The loopback WebSocket is the usual
// channel; the DevTools protocol into the worker's target is the fallback. The region runs one
// writer thread calling Send and one reader thread calling Receive.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace zplatform::browser::shared {

class RegionChannel {
 public:
  enum class Got { kMessage, kEnded, kMalformed };

  virtual ~RegionChannel() = default;
  // Writer thread: sends one message; false once the channel has ended.
  virtual bool Send(std::string_view records) = 0;
  // Reader thread: blocks for the page's next message. kMalformed for a message that breaks the
  // channel's own framing or is larger than `max_bytes`.
  virtual Got Receive(std::vector<std::byte>& message, size_t max_bytes) = 0;
  // Any thread: ends both directions; Send and Receive return at once from then on.
  virtual void Shutdown() = 0;
};

}  // namespace zplatform::browser::shared

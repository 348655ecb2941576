// The host's end of a transport: a listener on 127.0.0.1 (an ephemeral port) that takes exactly
// one connection whose opening handshake carries the token and the page's origin. Each handshake
// runs off the accept thread with a time limit, so a peer that connects and stalls holds nothing
// up; refused peers get 403 and are closed. After the one connection the listener is closed.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "platform/browser/shared/ws_handshake.h"
#include "platform/wait/unique_fd.h"
#include "platform/wait/wake_event.h"

namespace zplatform::browser::shared {

class TransportListener {
 public:
  // The accepted socket (TCP_NODELAY set) and any bytes the peer sent after its handshake. Called
  // once, on a handshake thread.
  using Connected = std::function<void(wait::UniqueFd socket, std::string early_bytes)>;
  // Called for each refused peer (for tests and counters; never given the request).
  using Refused = std::function<void(HandshakeRefusal why)>;

  static constexpr auto kHandshakeLimit = std::chrono::seconds(2);

  [[nodiscard]] static zb::Result<std::unique_ptr<TransportListener>> Open(
      HandshakeExpectation expected, Connected connected, Refused refused = {});
  ~TransportListener();
  TransportListener(const TransportListener&) = delete;
  TransportListener& operator=(const TransportListener&) = delete;

  int port() const { return port_; }
  bool connected() const { return taken_.load(); }

 private:
  TransportListener(wait::UniqueFd listener, int port, wait::WakeEvent stop, HandshakeExpectation e,
                    Connected connected, Refused refused);
  void AcceptLoop();
  void Handshake(wait::UniqueFd socket);

  wait::UniqueFd listener_;
  const int port_;
  wait::WakeEvent stop_;
  const HandshakeExpectation expected_;
  Connected connected_;
  Refused refused_;
  std::atomic<bool> taken_{false};
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::vector<std::thread> handshakes_;  // guarded by mu_
  std::thread accept_;
};

}  // namespace zplatform::browser::shared

// A loopback TCP relay for the update tests: it passes a server's bytes to the client at a fixed
// rate (and the client's bytes to the server as they come), so a download through it lasts long
// enough to be watched on any machine. TLS passes through untouched: the client still talks to,
// and verifies, the server behind it (both on 127.0.0.1).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"

namespace zantrel_host::testing_update {

class ThrottledRelay {
 public:
  // Relays 127.0.0.1:<new port> to 127.0.0.1:`upstream_port`, sending the server's bytes at most
  // `bytes_per_tick` every `tick`.
  [[nodiscard]] static zb::Result<std::unique_ptr<ThrottledRelay>> Start(
      uint16_t upstream_port, size_t bytes_per_tick, std::chrono::milliseconds tick);
  ~ThrottledRelay();
  ThrottledRelay(const ThrottledRelay&) = delete;
  ThrottledRelay& operator=(const ThrottledRelay&) = delete;

  // "https://127.0.0.1:<port>/".
  std::string address() const;

 private:
  ThrottledRelay() = default;
  void Accept();
  void Relay(int client);

  uint16_t upstream_port_ = 0;
  size_t bytes_per_tick_ = 0;
  std::chrono::milliseconds tick_{0};
  int listen_fd_ = -1;
  int stop_fd_ = -1;  // an eventfd, readable once the relay stops
  uint16_t port_ = 0;
  std::mutex mu_;
  std::vector<std::jthread> connections_;  // guarded by mu_
  std::jthread acceptor_;
};

}  // namespace zantrel_host::testing_update

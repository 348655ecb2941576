/*
 * Runs one accepting thread and one thread per client, each client paired with its own connection
 * to the upstream port. Start opens the listening socket and launches Accept, which hands clients
 * to Relay; Relay slows the server's side by not asking for its bytes until the next send time.
 * The threads share a stop eventfd, which the destructor signals before it joins them, and the
 * shared descriptors are closed only after that.
 */
#include "host/src/product/testing/throttled_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

namespace zantrel_host::testing_update {
namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// send may take only part of the data, so the rest goes out in further rounds. MSG_NOSIGNAL turns
// a write to a closed peer into an error return, where SIGPIPE could end the test process.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

zb::Error SystemError(const char* call) {
  return zb::MakeError(zb::ErrorKind::kInternal, std::string(call) + ": " + std::strerror(errno));
}

}  // namespace

zb::Result<std::unique_ptr<ThrottledRelay>> ThrottledRelay::Start(uint16_t upstream_port,
                                                                   size_t bytes_per_tick,
                                                                   std::chrono::milliseconds tick) {
  // An early return below destroys this half-built relay; the destructor copes because unopened
  // descriptors are still -1 and an unstarted thread is not joinable.
  std::unique_ptr<ThrottledRelay> relay(new ThrottledRelay);
  relay->upstream_port_ = upstream_port;
  relay->bytes_per_tick_ = bytes_per_tick;
  relay->tick_ = tick;
  relay->stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (relay->stop_fd_ < 0) return SystemError("eventfd");
  relay->listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (relay->listen_fd_ < 0) return SystemError("socket");
  // Port 0 lets the kernel pick a free port; getsockname then writes the chosen one into
  // `address`.
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (::bind(relay->listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(relay->listen_fd_, 16) != 0 ||
      ::getsockname(relay->listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return SystemError("bind");
  }
  relay->port_ = ntohs(address.sin_port);
  // Started last, since the thread reads the fields set above without a lock.
  relay->acceptor_ = std::jthread([r = relay.get()] { r->Accept(); });
  return relay;
}

ThrottledRelay::~ThrottledRelay() {
  // Nothing reads the eventfd, so it stays readable and one write reaches the accepting thread and
  // the relaying ones alike.
  if (stop_fd_ >= 0) {
    const uint64_t one = 1;
    (void)!::write(stop_fd_, &one, sizeof one);
  }
  // The acceptor goes first: once it has ended, no connection can be added while the others are
  // joined.
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lock(mu_);
    for (auto& connection : connections_) connection.join();
  }
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

std::string ThrottledRelay::address() const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/";
}

void ThrottledRelay::Accept() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
    // Also taken after EINTR, when revents still holds the 0 from the initializer.
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(mu_);
    connections_.emplace_back([this, client] { Relay(client); });
  }
}

void ThrottledRelay::Relay(int client) {
  const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(upstream_port_);
  if (upstream < 0 ||
      ::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (upstream >= 0) ::close(upstream);
    ::close(client);
    return;
  }
  // At least bytes_per_tick_ long, because the upstream recv below asks for that many.
  std::vector<char> buffer(std::max<size_t>(bytes_per_tick_, 16 * 1024));
  Clock::time_point next_send = Clock::now();
  for (;;) {
    const Clock::time_point now = Clock::now();
    const bool may_send = now >= next_send;
    // Rounded up: 0.4 ms cut to 0 would make poll return at once and spin until the time comes.
    const int timeout_ms =
        may_send ? -1
                 : static_cast<int>(
                       std::chrono::ceil<std::chrono::milliseconds>(next_send - now).count());
    pollfd fds[3] = {{client, POLLIN, 0},
                     {upstream, static_cast<short>(may_send ? POLLIN : 0), 0},
                     {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 3, timeout_ms) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents != 0) break;
    // Any event leads to recv, so a hang-up or error shows as a result of 0 or less and ends both
    // directions.
    if (fds[0].revents != 0) {
      const ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
      if (n <= 0 || !WriteAll(upstream, buffer.data(), static_cast<size_t>(n))) break;
    }
    if (may_send && fds[1].revents != 0) {
      const ssize_t n = ::recv(upstream, buffer.data(), bytes_per_tick_, 0);
      if (n <= 0 || !WriteAll(client, buffer.data(), static_cast<size_t>(n))) break;
      // Counted from the end of the write, so lost time is not made up: 1000 bytes every 10 ms
      // gives at most about 100 kB per second.
      next_send = Clock::now() + tick_;
    }
  }
  ::close(upstream);
  ::close(client);
}

}  // namespace zantrel_host::testing_update

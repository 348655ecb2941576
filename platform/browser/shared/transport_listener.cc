/*
 * Listens on a loopback port and hands one connection with a valid handshake to the connected_
 * callback. AcceptLoop gives each peer its own Handshake thread; the first to pass CheckHandshake
 * sets taken_ and signals stop_, which ends the accept loop and the handshakes still reading. The
 * destructor uses the same event, with stopping_ set first, and joins all the threads.
 */
#include "platform/browser/shared/transport_listener.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/browser/shared/messages.h"
#include "platform/browser/shared/socket_send.h"
#include "platform/thread/thread_name.h"

namespace zplatform::browser::shared {
namespace {

// Checked before each read of up to 2048 bytes, so the buffer can reach 10240 bytes.
constexpr size_t kMaxHead = 8192;

}  // namespace

zb::Result<std::unique_ptr<TransportListener>> TransportListener::Open(HandshakeExpectation expected,
                                                                       Connected connected,
                                                                       Refused refused) {
  wait::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return zb::MakeError(zb::ErrorKind::kIo, msg::ListenFailed(std::strerror(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd.get(), 8) != 0) {
    return zb::MakeError(zb::ErrorKind::kIo, msg::ListenFailed(std::strerror(errno)));
  }
  // Port 0 let the kernel choose, so the real port is read back from the socket.
  socklen_t len = sizeof addr;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  auto stop = wait::WakeEvent::Create();
  if (!stop.ok()) return std::move(stop).error();
  std::unique_ptr<TransportListener> out(
      new TransportListener(std::move(fd), ntohs(addr.sin_port), std::move(stop).value(),
                            std::move(expected), std::move(connected), std::move(refused)));
  // The thread keeps a raw pointer, so it starts only once the object is fully built; the
  // destructor joins it.
  out->accept_ = std::thread([l = out.get()] { l->AcceptLoop(); });
  return out;
}

TransportListener::TransportListener(wait::UniqueFd listener, int port, wait::WakeEvent stop,
                                     HandshakeExpectation e, Connected connected, Refused refused)
    : listener_(std::move(listener)),
      port_(port),
      stop_(std::move(stop)),
      expected_(std::move(e)),
      connected_(std::move(connected)),
      refused_(std::move(refused)) {}

// The accept thread is joined first, so no handshake can be added after the swap. A callback still
// running is waited for, which means it must not destroy the listener: its thread would join
// itself.
TransportListener::~TransportListener() {
  stopping_.store(true);
  stop_.Signal();
  if (accept_.joinable()) accept_.join();
  std::vector<std::thread> handshakes;
  {
    std::lock_guard lock(mu_);
    handshakes.swap(handshakes_);
  }
  for (auto& t : handshakes) t.join();
}

void TransportListener::AcceptLoop() {
  SetCurrentThreadName("zt-ws-accept");
  while (!taken_.load() && !stopping_.load()) {
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    wait::UniqueFd socket(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!socket.valid()) continue;
    std::lock_guard lock(mu_);
    // Another peer may have been taken since the poll; leaving here closes the new socket.
    if (stopping_.load() || taken_.load()) break;
    handshakes_.emplace_back([this, s = std::move(socket)]() mutable { Handshake(std::move(s)); });
  }
  // One connection, then nobody else may connect.
  listener_.reset();
}

void TransportListener::Handshake(wait::UniqueFd socket) {
  SetCurrentThreadName("zt-ws-handshake");
  // One deadline covers the whole request, so a peer sending a byte at a time gains no extra time.
  const auto deadline = std::chrono::steady_clock::now() + kHandshakeLimit;
  std::string head;
  size_t end = std::string::npos;
  char buf[2048];
  while (end == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The rest is cut to whole milliseconds: 0.4 ms counts as 0 and ends the wait. The value given
    // to poll is therefore positive, never the negative one that would wait forever.
    if (left.count() <= 0 || head.size() > kMaxHead || stopping_.load()) return;
    pollfd fds[2] = {{socket.get(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || fds[1].revents != 0) return;
    const ssize_t n = ::recv(socket.get(), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    head.append(buf, static_cast<size_t>(n));
    // The search covers all of head, since the blank line may be split between two reads.
    end = head.find("\r\n\r\n");
  }
  // Bytes past the blank line already belong to the stream and must reach the callback. With 300
  // bytes read and end at 280, head keeps 284 and early gets 16.
  const std::string early = head.substr(end + 4);
  head.resize(end + 4);
  HandshakeResult result = CheckHandshake(head, expected_);
  // Two peers may pass the check at once; exchange lets only the first through, and the other is
  // refused with kToken. A failed check does not touch taken_.
  if (result.refusal == HandshakeRefusal::kNone && taken_.exchange(true)) {
    result = {HandshakeRefusal::kToken, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"};
  }
  if (result.refusal != HandshakeRefusal::kNone) {
    SendAll(socket.get(), result.answer);
    if (refused_) refused_(result.refusal);
    return;
  }
  stop_.Signal();  // ends the accept loop, which closes the listener
  const int one = 1;
  ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (!SendAll(socket.get(), result.answer)) return;
  connected_(std::move(socket), early);
}

}  // namespace zplatform::browser::shared

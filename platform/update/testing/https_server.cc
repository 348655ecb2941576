/*
 * Serves one folder over TLS, one request per connection, and distorts the answer as the fault set
 * for the requested name says. Start launches an accept thread, which waits on the listening
 * socket and a wake pipe together and gives each connection a worker that runs Serve. Workers look
 * up faults and log requests under one mutex and share the TLS context. The destructor therefore
 * joins the acceptor, then the workers, and only then closes descriptors and frees the context.
 */
#include "platform/update/testing/https_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "platform/thread/thread_name.h"

namespace zupdate::testing {
namespace {

namespace fs = std::filesystem;

zb::Error ServerError(std::string text) {
  return zb::MakeError(zb::ErrorKind::kUnavailable, "test server: " + text);
}

// Drops what each SSL_write took and repeats until nothing is left. False means the connection
// failed or the send timeout ran out, and the caller should stop writing.
bool SendAll(SSL* ssl, std::string_view bytes) {
  while (!bytes.empty()) {
    const int n = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The request line's path without its leading '/' and any query; empty when it is not a plain
// GET of one name in the folder.
std::string RequestedName(const std::string& head) {
  if (!head.starts_with("GET /")) return "";
  const size_t end = head.find(' ', 5);
  if (end == std::string::npos) return "";
  // "GET /" is 5 characters, so the name starts at 5: "GET /a.json?x=1 HTTP/1.1" gives
  // "a.json?x=1", and the next line cuts it to "a.json". Without a '?', find returns npos and the
  // whole name stays.
  std::string name = head.substr(5, end - 5);
  name = name.substr(0, name.find('?'));
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return "";
  }
  return name;
}

// `extra` is empty or complete header lines, each with its own "\r\n"; the blank line that ends
// the head is added here.
std::string Head(std::string_view status, std::string_view extra) {
  return "HTTP/1.1 " + std::string(status) + "\r\n" + std::string(extra) +
         "Connection: close\r\n\r\n";
}

}  // namespace

zb::Result<std::unique_ptr<HttpsServer>> HttpsServer::Start(fs::path folder,
                                                            const ServerCertificate& certificate) {
  // Owned from the start, so each early return runs the destructor. That works on a half-built
  // server because unset descriptors are -1, the context is null and the acceptor is not joinable.
  std::unique_ptr<HttpsServer> server(new HttpsServer());
  server->folder_ = std::move(folder);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) return ServerError("SSL_CTX_new failed");
  server->ssl_ctx_ = ctx;
  if (SSL_CTX_use_certificate_chain_file(ctx, certificate.cert_pem.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, certificate.key_pem.c_str(), SSL_FILETYPE_PEM) != 1) {
    return ServerError("cannot load " + certificate.cert_pem.string());
  }
  server->listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose; getsockname below overwrites `addr` with the port that bind
  // picked.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (server->listen_fd_ < 0 ||
      ::bind(server->listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(server->listen_fd_, 16) != 0 ||
      ::getsockname(server->listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(server->wake_fds_, O_CLOEXEC) != 0) {
    return ServerError("cannot listen on 127.0.0.1");
  }
  server->port_ = ntohs(addr.sin_port);
  // Started last, because the loop uses the socket and the pipe at once. The raw pointer stays
  // valid when the unique_ptr is moved, since the server itself does not move.
  server->acceptor_ = std::jthread([s = server.get()] {
    zplatform::SetCurrentThreadName("test-https");
    s->AcceptLoop();
  });
  return server;
}

HttpsServer::~HttpsServer() {
  stopping_ = true;
  // The acceptor waits in poll without a timeout, so the flag alone would not wake it; the byte in
  // the pipe does.
  if (wake_fds_[1] >= 0) (void)!::write(wake_fds_[1], "x", 1);
  // Joined before the workers are collected, because this thread is the one that adds to workers_.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::jthread> workers;
  {
    std::lock_guard lock(mutex_);
    // Taken out under the lock but joined after it is released: a worker may still need mutex_ in
    // Serve, and joining it with the lock held would deadlock.
    workers.swap(workers_);
  }
  workers.clear();  // joins each; their sockets time out within seconds at most
  for (int fd : {listen_fd_, wake_fds_[0], wake_fds_[1]}) {
    if (fd >= 0) ::close(fd);
  }
  SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

std::string HttpsServer::address() const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/";
}

void HttpsServer::SetFault(const std::string& name, Fault fault) {
  std::lock_guard lock(mutex_);
  faults_[name] = fault;
}

std::vector<std::string> HttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

Fault HttpsServer::FaultOf(const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto it = faults_.find(name);
  return it == faults_.end() ? Fault::kNone : it->second;
}

void HttpsServer::AcceptLoop() {
  while (!stopping_) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Looked at before the listening socket, so a connection waiting at shutdown is not accepted.
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Bounds each blocking read and write to 2 seconds, so a silent client cannot hold its worker,
    // and with it the destructor's join, for ever.
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this, fd] {
      zplatform::SetCurrentThreadName("test-https-conn");
      // A client that gives up mid-answer raises SIGPIPE here; blocked, it stays with this thread
      // and ends with it. The process keeps the default action, so a SIGPIPE the client lets
      // through still shows.
      sigset_t pipe_only;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
      Serve(fd);
      ::close(fd);
    });
  }
}

void HttpsServer::Serve(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
  if (ssl == nullptr) return;
  // SSL_free does not close a descriptor set this way; the worker closes it after Serve returns.
  SSL_set_fd(ssl, fd);
  bool clean_end = true;
  // A lambda, so that every early return still reaches the shared cleanup below.
  [&] {
    if (SSL_accept(ssl) != 1) {
      clean_end = false;
      return;
    }
    std::string head;
    char buf[4096];
    // Stops at the blank line or once 16384 bytes have arrived; any request body is ignored.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return;
      head.append(buf, static_cast<size_t>(n));
    }
    const std::string name = RequestedName(head);
    {
      std::lock_guard lock(mutex_);
      // Logged before the answer is sent, so a client that has its answer finds its request in
      // requests(). A request that is not usable is logged as an empty name.
      requests_.push_back(name);
    }
    const Fault fault = name.empty() ? Fault::kNotFound : FaultOf(name);
    const fs::path path = folder_ / name;
    std::error_code ec;
    if (fault == Fault::kNotFound || !fs::is_regular_file(path, ec)) {
      SendAll(ssl, Head("404 Not Found", "Content-Length: 0\r\n"));
      return;
    }
    if (fault == Fault::kRedirectHttp) {
      SendAll(ssl, Head("302 Found", "Location: http://127.0.0.1:" + std::to_string(port_) +
                                         "/" + name + "\r\nContent-Length: 0\r\n"));
      return;
    }
    std::ifstream in(path, std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    switch (fault) {
      case Fault::kNone:
        SendAll(ssl, Head("200 OK", length) + body);
        return;
      case Fault::kNoLength:
        // With no length given, the close_notify from SSL_shutdown below is what tells the client
        // that the body is complete.
        SendAll(ssl, Head("200 OK", "") + body);
        return;
      case Fault::kCut:
        // A body of 1001 bytes is announced as 1001, and 500 are sent.
        SendAll(ssl, Head("200 OK", length) + body.substr(0, body.size() / 2));
        clean_end = false;  // no close_notify: the connection just ends
        return;
      case Fault::kTrickle:
        if (!SendAll(ssl, Head("200 OK", length))) return;
        // 8 bytes every 100 ms is about 80 bytes a second, so 800 bytes take some 10 seconds. The
        // flag is tested for each piece, so the destructor need not wait for the rest.
        for (size_t i = 0; i < body.size() && !stopping_; i += 8) {
          if (!SendAll(ssl, std::string_view(body).substr(i, 8))) return;
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return;
      case Fault::kNotFound:
      case Fault::kRedirectHttp:
        return;  // answered above
    }
  }();
  // Skipped after a failed handshake, where OpenSSL does not allow a shutdown.
  if (clean_end) SSL_shutdown(ssl);
  SSL_free(ssl);
  ERR_clear_error();
}

}  // namespace zupdate::testing

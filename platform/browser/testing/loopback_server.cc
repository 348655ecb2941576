/*
 * Serves HTTP answers to a browser under test from threads of its own. The constructor binds a
 * port and starts Serve, which gives each accepted connection a thread running Answer; that thread
 * reads one request, records it, looks up its route and writes one reply. Routes and recorded
 * requests are shared with the test's thread under mu_. A stop request passes from the destructor
 * to Serve and from there to the connections.
 */
#include "platform/browser/testing/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

#include "platform/thread/thread_name.h"

namespace zplatform::browser::testing {

LoopbackServer::LoopbackServer() {
  listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener_.get(), 16);
  // The port was left at zero, which lets the kernel pick a free one; this reads back its choice.
  socklen_t len = sizeof addr;
  ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
}

LoopbackServer::~LoopbackServer() {
  thread_.request_stop();
  // Serve joins the connection threads before it returns, so after this no thread uses the
  // members.
  thread_.join();
}

std::string LoopbackServer::Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void LoopbackServer::Add(const std::string& path, Route route) {
  std::lock_guard lock(mu_);
  routes_[path] = std::move(route);
}

void LoopbackServer::Add(const std::string& path, HttpAnswer answer) {
  Add(path, [answer](const HttpRequest&) { return answer; });
}

std::vector<HttpRequest> LoopbackServer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void LoopbackServer::Serve(std::stop_token stop) {
  SetCurrentThreadName("zt-test-http");
  while (!stop.stop_requested()) {
    pollfd p{listener_.get(), POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    connections_.emplace_back([this, fd](std::stop_token conn_stop) {
      // Owns the descriptor for the thread's lifetime, so every return from Answer closes the
      // connection.
      wait::UniqueFd conn(fd);
      Answer(conn.get(), conn_stop);
    });
  }
  // All are asked to stop before clear() joins them one by one, so their 50 ms waits overlap
  // instead of adding up.
  for (auto& c : connections_) c.request_stop();
  connections_.clear();
}

void LoopbackServer::Answer(int fd, std::stop_token stop) {
  // Reads wait in short polls so that stopping the server never waits on an idle connection.
  auto read_some = [&](char* buf, size_t size) -> ssize_t {
    while (!stop.stop_requested()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) return ::read(fd, buf, size);
    }
    return -1;
  };
  std::string data;
  char buf[8192];
  size_t head_end = std::string::npos;
  while (head_end == std::string::npos) {
    const ssize_t n = read_some(buf, sizeof buf);
    if (n <= 0) return;
    data.append(buf, static_cast<size_t>(n));
    // Searches everything read so far, because the blank line may be split between two reads.
    head_end = data.find("\r\n\r\n");
  }
  HttpRequest request;
  std::istringstream head(data.substr(0, head_end));
  head >> request.method >> request.path;
  size_t length = 0;
  std::string line;
  while (std::getline(head, line)) {
    for (auto& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The name with its colon is 15 characters long; stoul skips the blank after it and stops at
    // the carriage return.
    if (line.starts_with("content-length:")) length = std::stoul(line.substr(15));
  }
  // Bytes read beyond the head already belong to the body.
  request.body = data.substr(head_end + 4);
  while (request.body.size() < length) {
    const ssize_t n = read_some(buf, sizeof buf);
    if (n <= 0) break;
    request.body.append(buf, static_cast<size_t>(n));
  }
  Route route;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(request);
    // The query is cut for the lookup alone: "/a?x=1" finds the route "/a", while the recorded
    // request keeps the full path.
    const std::string path = request.path.substr(0, request.path.find('?'));
    if (auto it = routes_.find(path); it != routes_.end()) route = it->second;
  }
  // Runs on a copy of the route with the lock released, so a route may itself call Add or
  // Requests.
  HttpAnswer answer = route ? route(request) : HttpAnswer{404, "text/plain", "not found"};
  std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " X\r\nContent-Type: " +
                    answer.content_type + "\r\nContent-Length: " + std::to_string(answer.body.size()) +
                    "\r\nConnection: close\r\n";
  for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
  out += "\r\n" + answer.body;
  size_t done = 0;
  while (done < out.size()) {
    // send may take part of the data, hence the loop; MSG_NOSIGNAL turns a closed peer into an
    // error instead of a SIGPIPE that would end the test process.
    const ssize_t n = ::send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace zplatform::browser::testing

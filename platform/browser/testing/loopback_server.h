// A small HTTP/1.1 server on 127.0.0.1 for tests: a table of paths with their answers, a thread
// per connection (the browser opens idle connections ahead of use), each closed after its answer.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/wait/unique_fd.h"

namespace zplatform::browser::testing {

struct HttpRequest {
  std::string method;
  std::string path;
  std::string body;
};

struct HttpAnswer {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class LoopbackServer {
 public:
  using Route = std::function<HttpAnswer(const HttpRequest&)>;
  LoopbackServer();
  ~LoopbackServer();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string Origin() const;
  void Add(const std::string& path, Route route);
  void Add(const std::string& path, HttpAnswer answer);
  std::vector<HttpRequest> Requests() const;

 private:
  void Serve(std::stop_token stop);
  void Answer(int fd, std::stop_token stop);

  wait::UniqueFd listener_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::map<std::string, Route> routes_;  // guarded by mu_
  std::vector<HttpRequest> requests_;    // guarded by mu_
  std::vector<std::jthread> connections_;  // accept thread only
  std::jthread thread_;
};

}  // namespace zplatform::browser::testing

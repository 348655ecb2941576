// A loopback HTTPS server for the update client's tests: 127.0.0.1 on a port the system picks,
// the test certificate for IP:127.0.0.1 (signed by the test authority), serving the files of one
// folder by their names, with faults chosen per file name.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"

namespace zupdate::testing {

enum class Fault {
  kNone,
  kTrickle,       // the headers, then a few bytes now and then, until the client gives up
  kCut,           // announces the whole length, sends half and closes the connection
  kNotFound,      // 404 even though the file exists
  kRedirectHttp,  // 302 to the same name over plain http
  kNoLength,      // no Content-Length: the body ends when the connection closes
};

struct ServerCertificate {
  std::filesystem::path cert_pem;  // the server's certificate
  std::filesystem::path key_pem;   // its private key
};

class HttpsServer {
 public:
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  [[nodiscard]] static zb::Result<std::unique_ptr<HttpsServer>> Start(
      std::filesystem::path folder, const ServerCertificate& certificate);

  uint16_t port() const { return port_; }
  // "https://127.0.0.1:<port>/": the feed address of the folder.
  std::string address() const;

  void SetFault(const std::string& name, Fault fault);
  // Requests received so far, by the path asked for (without the leading '/').
  std::vector<std::string> requests() const;

 private:
  HttpsServer() = default;
  void AcceptLoop();
  void Serve(int fd);
  Fault FaultOf(const std::string& name) const;

  std::filesystem::path folder_;
  void* ssl_ctx_ = nullptr;  // SSL_CTX, kept out of this header
  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;  // guards faults_, requests_, workers_
  std::map<std::string, Fault> faults_;
  std::vector<std::string> requests_;
  std::vector<std::jthread> workers_;
  std::jthread acceptor_;
};

}  // namespace zupdate::testing

// An Xvfb of a test's own, on a display number the server picks itself (-displayfd), so tests
// may run side by side. The server ends with the object.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace zplatform::window::testing {

class XvfbServer {
 public:
  // True when an Xvfb executable is on PATH.
  static bool Available();
  // Starts a server with one screen of `width` x `height` at 24 bits and no key auto-repeat,
  // and waits until it accepts clients.
  [[nodiscard]] static zb::Result<std::unique_ptr<XvfbServer>> Start(int width = 1280,
                                                                     int height = 720);
  ~XvfbServer();

  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }

 private:
  XvfbServer(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}
  pid_t pid_;
  std::string display_;
};

// Runs a program found on PATH with `args` (no shell), its output discarded, and returns its
// exit status (-1 when it could not be started or did not exit normally).
int RunTool(const std::vector<std::string>& args);

// Like RunTool, returning the program's standard output.
zb::Result<std::string> RunToolOutput(const std::vector<std::string>& args);

}  // namespace zplatform::window::testing

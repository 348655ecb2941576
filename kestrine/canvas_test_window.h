// A window for the canvas tests: an Xvfb of the test's own (DISPLAY points at it from then on) and
// an SDL window on it, shown; and an extension whose op hands scripts the window's handles as
// `testWindow()`: [windowHandle, displayHandle], each an external value as the host gives them.
#pragma once

#include <memory>

#include "base/result.h"
#include "platform/window/event_loop.h"
#include "platform/window/testing/xvfb_server.h"
#include "platform/window/window.h"
#include "runtime/extension.h"

namespace kestrine::testing {

class CanvasTestWindow {
 public:
  static bool Available() { return zplatform::window::testing::XvfbServer::Available(); }
  [[nodiscard]] static zb::Result<std::unique_ptr<CanvasTestWindow>> Start(uint32_t width,
                                                                           uint32_t height);
  ~CanvasTestWindow();

  void* display() const { return window_->Native().x11_display; }
  uint64_t window() const { return window_->Native().x11_window; }

 private:
  CanvasTestWindow() = default;
  std::unique_ptr<zplatform::window::testing::XvfbServer> server_;
  std::unique_ptr<zplatform::window::EventLoop> loop_;
  std::shared_ptr<zplatform::window::Window> window_;
};

// `testWindow()` answers with the handles of `window` (null handles when it is null), and the
// binding's canvas classes are globals.
zrt::Extension CanvasTestExtension(const CanvasTestWindow* window);

}  // namespace kestrine::testing

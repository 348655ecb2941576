// Test support for pixels in a real window: an Xvfb of the test's own, an SDL window on it, and a
// Vulkan (lavapipe) device; then clearing textures to a colour and waiting until the window shows
// the expected pixels.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/gpu/device.h"
#include "platform/gpu/handle.h"
#include "platform/present/x11/surface_output.h"
#include "platform/window/event_loop.h"
#include "platform/window/testing/xvfb_server.h"

namespace zpresent::testing {

struct Rgba {
  double r = 0, g = 0, b = 0, a = 1;
};

class XvfbGpuWindow {
 public:
  // True when an Xvfb executable is on PATH; the tests skip otherwise.
  static bool Available();
  // Starts Xvfb (DISPLAY points at it from then on), shows a window with the given client size
  // and creates a Vulkan device.
  [[nodiscard]] static zb::Result<std::unique_ptr<XvfbGpuWindow>> Start(uint32_t width,
                                                                       uint32_t height);
  ~XvfbGpuWindow();

  WGPUInstance instance() const { return instance_.get(); }
  WGPUDevice device() const { return device_.get(); }
  const std::shared_ptr<zplatform::window::Window>& window() const { return window_; }
  X11Window native() const;

  // Handles the window's pending events.
  void Pump();
  // Asks for a new client size and pumps until the window has it; false after a minute.
  bool ResizeClient(uint32_t width, uint32_t height);

  // Clears `texture` to `color` and waits until the GPU is done.
  void Clear(WGPUTexture texture, Rgba color);

  // Polls the window until every pixel of (0, 0, width, height) is within `tolerance` per channel
  // of expected(x, y) (0xRRGGBB); gives "" then, else a description of the first wrong pixel
  // once a minute has passed.
  std::string AwaitPixels(uint32_t width, uint32_t height,
                          const std::function<uint32_t(uint32_t x, uint32_t y)>& expected,
                          int tolerance);

 private:
  XvfbGpuWindow() = default;

  std::unique_ptr<zplatform::window::testing::XvfbServer> server_;
  std::unique_ptr<zplatform::window::EventLoop> loop_;
  std::shared_ptr<zplatform::window::Window> window_;
  zplatform::gpu::InstanceHandle instance_;
  zplatform::gpu::AdapterHandle adapter_;
  zplatform::gpu::Device device_;  // last: released first
};

}  // namespace zpresent::testing

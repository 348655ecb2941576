// The web view layer over black, for the times the window has no swapchain content under it
// (before the canvas is configured, after it is released for a new device, a page that draws
// with the browser's own WebGPU). It has a Vulkan device of its own, so it needs nothing of the
// game's, and holds the window's surface only while it lives: the composition drops it before a
// swapchain target takes the window.
#pragma once

#include <memory>

#include "base/result.h"
#include "platform/gpu/device.h"
#include "platform/gpu/handle.h"
#include "platform/present/x11/surface_output.h"

namespace zcompose {

class LayerAloneTarget {
 public:
  // `placement` gives the client size and the layer at every show (its scale is not read).
  [[nodiscard]] static zb::Result<std::unique_ptr<LayerAloneTarget>> Create(
      zpresent::X11Window window, zpresent::PlacementSource placement);
  ~LayerAloneTarget();

  // Black with the layer over it.
  [[nodiscard]] zb::Status Show();

 private:
  LayerAloneTarget() = default;

  zplatform::gpu::InstanceHandle instance_;
  zplatform::gpu::AdapterHandle adapter_;
  zplatform::gpu::Device device_;
  zplatform::gpu::TextureHandle black_;  // one opaque black texel; the blit clears the rest black
  std::unique_ptr<zpresent::SurfaceOutput> output_;  // released before the device
};

}  // namespace zcompose

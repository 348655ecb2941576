// A picture drawn over the swapchain's frame in a window (the web view layer's newest frame):
// premultiplied RGBA8, rows packed, at the window's top-left corner in physical pixels, one
// texel per pixel. `generation` changes with every new picture, so an output uploads each one
// once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zpresent {

struct LayerImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
  uint64_t generation = 0;

  bool empty() const {
    return width == 0 || height == 0 || rgba.size() < static_cast<size_t>(width) * height * 4;
  }
};

}  // namespace zpresent

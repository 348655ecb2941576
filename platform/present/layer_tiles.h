// Where a web view layer picture has something to draw: the square tiles that hold a visible
// (not fully clear) pixel, joined along each row of tiles into runs. A HUD or a page with clear
// areas then costs the blend only what it covers.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/present/layer_image.h"

namespace zpresent {

// A rectangle of pixels, [x0, x1) x [y0, y1), within the picture.
struct LayerRect {
  uint32_t x0 = 0;
  uint32_t y0 = 0;
  uint32_t x1 = 0;
  uint32_t y1 = 0;
  friend bool operator==(const LayerRect&, const LayerRect&) = default;
};

// Side of the tiles the blend draws, in pixels.
inline constexpr uint32_t kLayerTile = 32;

// Row by row of tiles, left to right: each run of adjacent tiles with a pixel whose four bytes
// are not all zero (premultiplied clear), cut at the picture's edges. None for an empty or
// clear picture.
std::vector<LayerRect> VisibleTileRuns(const LayerImage& image, uint32_t tile = kLayerTile);

}  // namespace zpresent

/*
 * Finds the parts of a layer picture worth drawing, one row of tiles at a time. Pixel rows are
 * scanned to mark the tile columns with a non-zero byte, then neighbouring marked columns are
 * joined into one rectangle.
 */
#include "platform/present/layer_tiles.h"

#include <algorithm>

namespace zpresent {
namespace {

bool AllZero(const uint8_t* bytes, size_t count) {
  uint8_t any = 0;
  for (size_t i = 0; i < count; ++i) any |= bytes[i];
  return any == 0;
}

}  // namespace

std::vector<LayerRect> VisibleTileRuns(const LayerImage& image, uint32_t tile) {
  std::vector<LayerRect> runs;
  // Also keeps the division below from a zero tile size and the row pointers within the pixel
  // data.
  if (image.empty() || tile == 0) return runs;
  // Rounds up: width 100 with tile 32 gives 131 / 32 = 4 columns, the last 4 pixels wide.
  const uint32_t columns = (image.width + tile - 1) / tile;
  std::vector<bool> visible(columns);
  for (uint32_t y0 = 0; y0 < image.height; y0 += tile) {
    const uint32_t y1 = std::min(image.height, y0 + tile);
    std::fill(visible.begin(), visible.end(), false);
    for (uint32_t y = y0; y < y1; ++y) {
      const uint8_t* row = image.rgba.data() + static_cast<size_t>(y) * image.width * 4;
      for (uint32_t column = 0; column < columns; ++column) {
        // One visible pixel settles a tile, so its remaining rows are skipped.
        if (visible[column]) continue;
        const uint32_t x0 = column * tile;
        const uint32_t x1 = std::min(image.width, x0 + tile);
        visible[column] = !AllZero(row + static_cast<size_t>(x0) * 4, (x1 - x0) * 4);
      }
    }
    for (uint32_t column = 0; column < columns;) {
      if (!visible[column]) {
        ++column;
        continue;
      }
      const uint32_t first = column;
      while (column < columns && visible[column]) ++column;
      runs.push_back({first * tile, y0, std::min(image.width, column * tile), y1});
    }
  }
  return runs;
}

}  // namespace zpresent

// The `--wire-shot` file: a canvas readback written as a 32-bit BMP with top-down rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zantrel_host::wire {

// Bytes before the first pixel: the 14-byte file header and the 40-byte BITMAPINFOHEADER.
inline constexpr uint32_t kShotBmpHeaderBytes = 54;

// The whole file for `height` rows of `width` texels in `texels` (rows `bytes_per_row` apart,
// R, G, B, A each, or B, G, R, A when `bgra`): the height is stored negative so that rows run
// top-down, and every pixel is B, G, R with alpha 255 whatever the canvas's alpha was.
// `texels` must hold the rows.
std::vector<std::byte> ShotBmp(std::span<const uint8_t> texels, uint32_t bytes_per_row,
                               uint32_t width, uint32_t height, bool bgra);

}  // namespace zantrel_host::wire

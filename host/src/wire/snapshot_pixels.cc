/*
 * Converts readback rows to packed R, G, B, A. PackRows picks the channel offsets once, then
 * treats each row as opaque or premultiplied; the premultiplied path reads its colours from a
 * table shared by all calls.
 */
#include "host/src/wire/snapshot_pixels.h"

#include <algorithm>
#include <array>

namespace zantrel_host::wire {
namespace {

// Un-premultiplied colour for each (colour, alpha) pair, alpha 1-255: one lookup per channel
// instead of a division, for frames of millions of pixels.
struct UnpremultiplyTable {
  // Indexed by alpha × 256 + colour, so one alpha's results lie together. The entries for alpha 0
  // stay zero, as the division starts at alpha 1.
  std::array<uint8_t, 256 * 256> value{};
  UnpremultiplyTable() {
    for (uint32_t a = 1; a < 256; ++a) {
      for (uint32_t c = 0; c < 256; ++c) {
        // Adding a / 2 rounds to nearest: colour 64 at alpha 128 gives (16320 + 64) / 128 = 128. A
        // colour above its alpha would pass 255, so 255 at alpha 2 is cut from 32513.
        value[a * 256 + c] = static_cast<uint8_t>(std::min<uint32_t>(255, (c * 255 + a / 2) / a));
      }
    }
  }
};

const UnpremultiplyTable& Unpremultiply() {
  // Built on the first call and only once, even if threads race to it.
  static const UnpremultiplyTable table;
  return table;
}

}  // namespace

void PackRows(std::span<const uint8_t> source, size_t source_row_bytes, uint32_t width,
              uint32_t rows, PixelOrder order, std::span<std::byte> packed) {
  const size_t red = order.bgra ? 2 : 0;
  const size_t blue = order.bgra ? 0 : 2;
  const uint8_t* table = Unpremultiply().value.data();
  auto* out = reinterpret_cast<uint8_t*>(packed.data());
  for (uint32_t y = 0; y < rows; ++y) {
    const uint8_t* in = source.data() + y * source_row_bytes;
    uint8_t* row = out + size_t{y} * width * 4;
    if (!order.premultiplied) {
      for (uint32_t x = 0; x < width; ++x) {
        row[x * 4] = in[x * 4 + red];
        row[x * 4 + 1] = in[x * 4 + 1];
        row[x * 4 + 2] = in[x * 4 + blue];
        row[x * 4 + 3] = 255;
      }
      continue;
    }
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t a = in[x * 4 + 3];
      // Alpha is fixed for the pixel, so its 256 entries are located once and serve all three
      // colours.
      const uint8_t* lookup = table + size_t{a} * 256;
      if (a == 0) {
        row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = row[x * 4 + 3] = 0;
        continue;
      }
      row[x * 4] = lookup[in[x * 4 + red]];
      row[x * 4 + 1] = lookup[in[x * 4 + 1]];
      row[x * 4 + 2] = lookup[in[x * 4 + blue]];
      row[x * 4 + 3] = a;
    }
  }
}

}  // namespace zantrel_host::wire

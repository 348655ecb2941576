// Rows of a canvas readback turned into the image the page receives: 4 bytes per pixel in the
// order R, G, B, A, rows packed one after another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zantrel_host::wire {

struct PixelOrder {
  bool bgra = false;           // the texels are B, G, R, A
  bool premultiplied = false;  // the canvas's alpha mode
};

// Packs `rows` rows of `width` texels from `source` (rows `source_row_bytes` apart) into
// `packed` (width × 4 bytes per row). An opaque canvas gives alpha 255; a premultiplied one is
// un-premultiplied in integers: alpha 0 gives (0, 0, 0, 0), else each colour c becomes
// min(255, (c × 255 + a / 2) / a). `source` and `packed` must hold the rows.
void PackRows(std::span<const uint8_t> source, size_t source_row_bytes, uint32_t width,
              uint32_t rows, PixelOrder order, std::span<std::byte> packed);

}  // namespace zantrel_host::wire

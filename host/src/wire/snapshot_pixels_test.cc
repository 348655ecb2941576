// The readback rows as the page receives them: channel order, alpha, un-premultiplying, and
// rows taken from padded readback rows.
#include "host/src/wire/snapshot_pixels.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace zantrel_host::wire {
namespace {

using Pixel = std::array<uint8_t, 4>;

Pixel PackOne(Pixel texel, PixelOrder order) {
  std::array<std::byte, 4> out{};
  PackRows(texel, 4, 1, 1, order, out);
  return {static_cast<uint8_t>(out[0]), static_cast<uint8_t>(out[1]),
          static_cast<uint8_t>(out[2]), static_cast<uint8_t>(out[3])};
}

TEST(SnapshotPixelsTest, PixelsComeOutAsRgbaWithTheirAlphaMode) {
  struct Row {
    const char* name;
    Pixel texel;  // as the texture holds it
    PixelOrder order;
    Pixel image;  // as the page gets it
  } rows[] = {
      {"premultiplied half alpha", {64, 32, 0, 128}, {false, true}, {128, 64, 0, 128}},
      {"premultiplied, bgra", {0, 32, 64, 128}, {true, true}, {128, 64, 0, 128}},
      {"alpha 0 clears the colour", {200, 100, 50, 0}, {false, true}, {0, 0, 0, 0}},
      {"colour above its alpha is capped", {255, 10, 3, 2}, {false, true}, {255, 255, 255, 2}},
      {"rounding to nearest", {1, 2, 0, 3}, {false, true}, {85, 170, 0, 3}},
      {"opaque alpha stays", {10, 20, 30, 255}, {false, true}, {10, 20, 30, 255}},
      {"opaque mode keeps the colour", {64, 32, 0, 128}, {false, false}, {64, 32, 0, 255}},
      {"opaque mode, alpha 0", {200, 100, 50, 0}, {false, false}, {200, 100, 50, 255}},
      {"opaque mode, bgra swapped", {1, 2, 3, 4}, {true, false}, {3, 2, 1, 255}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(PackOne(row.texel, row.order), row.image) << row.name;
  }
}

TEST(SnapshotPixelsTest, PaddedRowsArePackedBackToBack) {
  // Three texels a row, read back in rows of 16 bytes; the padding never reaches the image.
  constexpr uint32_t kWidth = 3;
  constexpr uint32_t kRows = 2;
  std::vector<uint8_t> source(16 * kRows, 0xEE);
  for (uint32_t y = 0; y < kRows; ++y) {
    for (uint32_t i = 0; i < kWidth * 4; ++i) source[y * 16 + i] = static_cast<uint8_t>(y * 100 + i);
  }
  std::vector<std::byte> image(kWidth * 4 * kRows);
  PackRows(source, 16, kWidth, kRows, {true, false}, image);
  std::vector<uint8_t> got(image.size());
  for (size_t i = 0; i < image.size(); ++i) got[i] = static_cast<uint8_t>(image[i]);
  EXPECT_EQ(got, (std::vector<uint8_t>{2, 1, 0, 255, 6, 5, 4, 255, 10, 9, 8, 255,
                                       102, 101, 100, 255, 106, 105, 104, 255, 110, 109, 108, 255}));
}

}  // namespace
}  // namespace zantrel_host::wire

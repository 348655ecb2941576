// The capture file's bytes: the header fields a viewer reads, top-down rows without the
// readback's row padding, and pixels B, G, R, 255 from either texel order.
#include "host/src/wire/shot_bmp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zantrel_host::wire {
namespace {

uint32_t U32At(const std::vector<std::byte>& file, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value |= std::to_integer<uint32_t>(file[at + i]) << (8 * i);
  return value;
}
uint16_t U16At(const std::vector<std::byte>& file, size_t at) {
  return static_cast<uint16_t>(std::to_integer<uint32_t>(file[at]) |
                               (std::to_integer<uint32_t>(file[at + 1]) << 8));
}

TEST(ShotBmpTest, HeaderSaysTopDown32BitRows) {
  const std::vector<uint8_t> texels(512 * 50, 0);
  const std::vector<std::byte> file = ShotBmp(texels, 512, 100, 50, false);
  ASSERT_EQ(file.size(), 20'054u);
  EXPECT_EQ(std::to_integer<char>(file[0]), 'B');
  EXPECT_EQ(std::to_integer<char>(file[1]), 'M');
  EXPECT_EQ(U32At(file, 2), 20'054u);  // file size
  EXPECT_EQ(U32At(file, 6), 0u);       // two reserved halves
  EXPECT_EQ(U32At(file, 10), 54u);     // first pixel
  EXPECT_EQ(U32At(file, 14), 40u);     // info header size
  EXPECT_EQ(U32At(file, 18), 100u);
  EXPECT_EQ(static_cast<int32_t>(U32At(file, 22)), -50);
  EXPECT_EQ(U16At(file, 26), 1u);   // planes
  EXPECT_EQ(U16At(file, 28), 32u);  // bits per pixel
  for (size_t at = 30; at < 54; at += 4) EXPECT_EQ(U32At(file, at), 0u) << "offset " << at;
}

TEST(ShotBmpTest, RowsComeTopDownWithoutPaddingAsBgrWithOpaqueAlpha) {
  // Two rows of two texels, 12 bytes apart: the last 4 bytes of each row are padding (0xEE).
  const std::vector<uint8_t> texels = {
      10, 20, 30, 0,   40, 50, 60, 128,  0xEE, 0xEE, 0xEE, 0xEE,
      70, 80, 90, 255, 1,  2,  3,  7,    0xEE, 0xEE, 0xEE, 0xEE,
  };
  struct Case {
    const char* name;
    bool bgra;
    std::vector<uint8_t> pixels;  // as the file holds them, after the header
  } cases[] = {
      {"rgba8unorm swaps red and blue", false,
       {30, 20, 10, 255, 60, 50, 40, 255, 90, 80, 70, 255, 3, 2, 1, 255}},
      {"bgra8unorm is copied", true,
       {10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 1, 2, 3, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::byte> file = ShotBmp(texels, 12, 2, 2, c.bgra);
    ASSERT_EQ(file.size(), kShotBmpHeaderBytes + 16);
    std::vector<uint8_t> pixels;
    for (size_t i = kShotBmpHeaderBytes; i < file.size(); ++i) {
      pixels.push_back(std::to_integer<uint8_t>(file[i]));
    }
    EXPECT_EQ(pixels, c.pixels);
  }
}

}  // namespace
}  // namespace zantrel_host::wire

/*
 * Encodes small RGBA images with libpng and decodes them again, to pin down which pixels
 * DecodePremultiplied keeps, which it clamps and what input it refuses.
 */
#include "platform/browser/png_frame.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>


namespace zplatform::browser {
namespace {

std::string EncodePng(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With no buffer this call only works out the size; the second one writes, and the resize trims
  // the string to the bytes written. A row stride of 0 means tightly packed rows.
  png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
  std::string out(size, '\0');
  png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr);
  out.resize(size);
  return out;
}

TEST(PngFrameTest, KeepsPremultipliedPixelsAndClampsColourToAlpha) {
  const std::vector<uint8_t> pixels = {128, 128, 128, 128,  // half white, premultiplied
                                       0,   0,   0,   0,    // clear
                                       255, 128, 64,  255,  // opaque
                                       200, 100, 50,  0};   // colour without alpha
  auto frame = DecodePremultiplied(EncodePng(2, 2, pixels));
  ASSERT_TRUE(frame.ok()) << frame.error().Text();
  EXPECT_EQ(frame->width, 2u);
  EXPECT_EQ(frame->height, 2u);
  // Each colour becomes the smaller of itself and its alpha: 128 under 128 and 255 under 255 stay,
  // while 200, 100, 50 under 0 all become 0.
  const std::vector<uint8_t> expected = {128, 128, 128, 128, 0, 0, 0, 0,
                                         255, 128, 64,  255, 0, 0, 0, 0};
  EXPECT_EQ(frame->rgba, expected);
}

TEST(PngFrameTest, RefusesWhatIsNotPng) {
  EXPECT_FALSE(DecodePremultiplied("not a png").ok());
  EXPECT_FALSE(DecodePremultiplied("").ok());
}

}  // namespace
}  // namespace zplatform::browser

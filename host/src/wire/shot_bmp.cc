/*
 * Builds a BMP file in memory: HeaderWriter lays down the header fields in file order, then
 * ShotBmp copies the texels behind them row by row. Source rows are found by their stride and the
 * output pointer just runs on, so readback padding is left behind.
 */
#include "host/src/wire/shot_bmp.h"

namespace zantrel_host::wire {
namespace {

// Little-endian fields at a running position.
class HeaderWriter {
 public:
  explicit HeaderWriter(std::byte* out) : out_(out) {}
  void U16(uint16_t value) { Bytes(value, 2); }
  void U32(uint32_t value) { Bytes(value, 4); }

 private:
  // Lowest byte first whatever the host's byte order: 54 becomes 36 00 00 00 in hex. Nothing
  // checks the end of the buffer, so the fields written must add up to kShotBmpHeaderBytes.
  void Bytes(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) *out_++ = static_cast<std::byte>((value >> (8 * i)) & 0xff);
  }
  std::byte* out_;
};

}  // namespace

std::vector<std::byte> ShotBmp(std::span<const uint8_t> texels, uint32_t bytes_per_row,
                               uint32_t width, uint32_t height, bool bgra) {
  // Widened before multiplying, so that the product is not cut to 32 bits.
  const uint64_t pixel_bytes = uint64_t{width} * height * 4;
  std::vector<std::byte> file(kShotBmpHeaderBytes + pixel_bytes);
  HeaderWriter header(file.data());
  header.U16('B' | ('M' << 8));
  header.U32(static_cast<uint32_t>(file.size()));
  header.U16(0);
  header.U16(0);
  header.U32(kShotBmpHeaderBytes);
  header.U32(40);
  header.U32(width);
  // A height of 50 is stored as -50, the bytes CE FF FF FF.
  header.U32(static_cast<uint32_t>(-static_cast<int32_t>(height)));  // top-down
  header.U16(1);                                                      // planes
  header.U16(32);                                                     // bits per pixel
  // These 24 bytes complete the 40-byte info header and bring the position to 54, where the pixels
  // start.
  for (int i = 0; i < 6; ++i) header.U32(0);  // no compression, then five unused fields

  // R and B trade places unless the texels are B, G, R, A already.
  const size_t red = bgra ? 2 : 0;
  const size_t blue = bgra ? 0 : 2;
  // BMP rows must be multiples of 4 bytes; at 4 bytes a pixel they already are, so no padding is
  // written.
  std::byte* out = file.data() + kShotBmpHeaderBytes;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = texels.data() + uint64_t{y} * bytes_per_row;
    for (uint32_t x = 0; x < width; ++x, out += 4) {
      const uint8_t* texel = row + uint64_t{x} * 4;
      out[0] = static_cast<std::byte>(texel[blue]);
      out[1] = static_cast<std::byte>(texel[1]);
      out[2] = static_cast<std::byte>(texel[red]);
      out[3] = std::byte{255};
    }
  }
  return file;
}

}  // namespace zantrel_host::wire

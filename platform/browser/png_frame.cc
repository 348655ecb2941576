#include "platform/browser/png_frame.h"

#include <png.h>

#include <cstring>

namespace zplatform::browser {

zb::Result<Frame> DecodePremultiplied(std::string_view png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    return zb::MakeError(zb::ErrorKind::kInvalidInput, image.message);
  }
  image.format = PNG_FORMAT_RGBA;
  Frame frame;
  frame.width = image.width;
  frame.height = image.height;
  frame.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, frame.rgba.data(), 0, nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    return zb::MakeError(zb::ErrorKind::kInvalidInput, why);
  }
  for (size_t i = 0; i + 3 < frame.rgba.size(); i += 4) {
    const unsigned a = frame.rgba[i + 3];
    for (size_t c = 0; c < 3; ++c) {
      frame.rgba[i + c] = static_cast<uint8_t>((frame.rgba[i + c] * a + 127) / 255);
    }
  }
  return frame;
}

}  // namespace zplatform::browser

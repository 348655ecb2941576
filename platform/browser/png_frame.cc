#include "platform/browser/png_frame.h"

#include <png.h>

#include <algorithm>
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
  // The screencast encodes the compositor's premultiplied pixels as they are (50 % white arrives
  // as 128,128,128,128), so they are kept; a colour above its alpha cannot be premultiplied and
  // is clamped, so a clear pixel is always 0,0,0,0.
  for (size_t i = 0; i + 3 < frame.rgba.size(); i += 4) {
    const uint8_t a = frame.rgba[i + 3];
    for (size_t c = 0; c < 3; ++c) frame.rgba[i + c] = std::min(frame.rgba[i + c], a);
  }
  return frame;
}

}  // namespace zplatform::browser

/*
 * Reads a window's contents back from the X server as plain RGB numbers and finds the first one
 * that differs too much from what a test expects. The overload taking a display name opens a
 * connection, hands over to the one taking a Display*, and closes it again. The resulting vector
 * can go straight to FirstWrongPixel, as both use the same row-major order.
 */
#include "platform/present/testing/x11_readback.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace zpresent::testing {
namespace {

// Compares the three low bytes one by one and ignores the top byte. 0x102030 and 0x122030 differ
// by 2 in one channel, so they are near with tolerance 2 but not with 1.
bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int ca = static_cast<int>((a >> shift) & 0xFF);
    const int cb = static_cast<int>((b >> shift) & 0xFF);
    if (std::abs(ca - cb) > tolerance) return false;
  }
  return true;
}

std::string Hex(uint32_t rgb) {
  char text[16];
  std::snprintf(text, sizeof text, "%06X", rgb);
  return text;
}

}  // namespace

std::string FirstWrongPixel(const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height,
                            const std::function<uint32_t(uint32_t x, uint32_t y)>& expected,
                            int tolerance) {
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t want = expected(x, y);
      // The cast makes the index arithmetic size_t instead of 32-bit. `pixels` must hold at least
      // width * height values.
      const uint32_t got = pixels[static_cast<size_t>(y) * width + x];
      if (!Near(got, want, tolerance)) {
        return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " + Hex(got) +
               ", expected " + Hex(want);
      }
    }
  }
  return {};
}

zb::Result<std::vector<uint32_t>> ReadWindowPixels(void* display, uint64_t window,
                                                   uint32_t width, uint32_t height) {
  auto* x_display = static_cast<Display*>(display);
  // Waits until the server has handled the requests sent so far on this connection; False keeps
  // queued events for whoever reads them.
  XSync(x_display, False);
  XImage* image = XGetImage(x_display, static_cast<Window>(window), 0, 0, width, height,
                            AllPlanes, ZPixmap);
  if (image == nullptr) {
    return zb::MakeError(zb::ErrorKind::kUnavailable, "XGetImage gave no image");
  }
  std::vector<uint32_t> pixels;
  pixels.reserve(static_cast<size_t>(width) * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // The mask drops bits above the 24 of colour, such as an alpha byte.
      pixels.push_back(static_cast<uint32_t>(XGetPixel(image, static_cast<int>(x),
                                                       static_cast<int>(y))) & 0xFFFFFFu);
    }
  }
  XDestroyImage(image);
  return pixels;
}

zb::Result<std::vector<uint32_t>> ReadWindowPixels(const std::string& display_name,
                                                   uint64_t window, uint32_t width,
                                                   uint32_t height) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) {
    return zb::MakeError(zb::ErrorKind::kUnavailable, "cannot open display " + display_name);
  }
  auto pixels = ReadWindowPixels(display, window, width, height);
  // The pixels are already copied out of the image, so the connection can close first, on failure
  // too.
  XCloseDisplay(display);
  return pixels;
}

}  // namespace zpresent::testing

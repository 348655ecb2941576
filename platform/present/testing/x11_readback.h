// A window's pixels as the X server holds them, for tests that check what reached the screen.
// Kept apart from the tests because Xlib's macros (None, Bool, Status) clash with other names.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace zpresent::testing {

// Row-major 0xRRGGBB values of the rectangle (0, 0, width, height) of `window` on `display`
// (a Display*).
[[nodiscard]] zb::Result<std::vector<uint32_t>> ReadWindowPixels(void* display, uint64_t window,
                                                                 uint32_t width, uint32_t height);
// The same over a connection of its own to `display_name` (":N"), for a window of another
// process.
[[nodiscard]] zb::Result<std::vector<uint32_t>> ReadWindowPixels(const std::string& display_name,
                                                                 uint64_t window, uint32_t width,
                                                                 uint32_t height);

// The first of `pixels` (row-major width x height, 0xRRGGBB) farther than `tolerance` per channel
// from `expected`, said as "pixel (x, y) is RRGGBB, expected RRGGBB"; empty when all are near.
std::string FirstWrongPixel(const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height,
                            const std::function<uint32_t(uint32_t x, uint32_t y)>& expected,
                            int tolerance);

}  // namespace zpresent::testing

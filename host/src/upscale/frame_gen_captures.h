// The frame captures of --fg-capture as files: bitmaps of 32 bits per pixel, rows top down, each
// pixel written blue, green, red, 255.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/src/upscale/frame_gen_callbacks.h"

namespace zantrel_host {

// DXGI codes whose bytes are red, green, blue, alpha (8-bit RGBA and its sRGB form).
inline constexpr uint32_t kDxgiRgba8Unorm = 28;
inline constexpr uint32_t kDxgiRgba8UnormSrgb = 29;

// "<prefix>-<number, at least two digits>-<gen|real>-f<frame id>.bmp"; the prefix as given.
std::string CaptureFileName(std::string_view prefix, uint32_t number, bool generated,
                            uint64_t frame_id);

// The whole file for a copy laid out as `footprint` says; `copy` holds at least
// row_pitch x height bytes from the footprint's offset.
std::vector<uint8_t> CaptureBitmap(std::span<const uint8_t> copy,
                                   const CaptureFootprint& footprint);

}  // namespace zantrel_host

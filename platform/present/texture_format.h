// Facts about texture formats that presenting needs: the library's name of a format, and the
// pairs of formats that hold the same bytes with and without sRGB encoding.
#pragma once

#include <string_view>

#include "platform/gpu/webgpu_gen.h"

namespace zpresent {

// The format's name as the library's enumeration spells it ("RGBA8Snorm"); "Unknown" for a value
// the enumeration does not have.
std::string_view TextureFormatName(WGPUTextureFormat format);

bool IsSrgb(WGPUTextureFormat format);
// The format of the same bytes without sRGB encoding; the format itself when it has none.
WGPUTextureFormat LinearVariant(WGPUTextureFormat format);
// The format of the same bytes with sRGB encoding; the format itself when there is none.
WGPUTextureFormat SrgbVariant(WGPUTextureFormat format);
// A copy between the two keeps every byte: equal formats, or one sRGB pair.
bool CopyCompatible(WGPUTextureFormat a, WGPUTextureFormat b);
// Whether a shader reads linear light from the format (sRGB-encoded and floating-point colour
// formats), not the stored values a window shows.
bool HoldsLinearLight(WGPUTextureFormat format);

}  // namespace zpresent

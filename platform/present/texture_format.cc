#include "platform/present/texture_format.h"

// ZPRESENT_TEXTURE_FORMATS(X): one X(Name) per enumerator of WGPUTextureFormat, written at
// configure time from the committed webgpu_gen.h (texture_format_names.cmake).
#include "platform/present/texture_format_names_gen.h"

namespace zpresent {

std::string_view TextureFormatName(WGPUTextureFormat format) {
  switch (format) {
#define ZPRESENT_FORMAT_CASE(name) \
  case WGPUTextureFormat_##name:   \
    return #name;
    ZPRESENT_TEXTURE_FORMATS(ZPRESENT_FORMAT_CASE)
#undef ZPRESENT_FORMAT_CASE
    case WGPUTextureFormat_Force32:
      break;
  }
  return "Unknown";
}

namespace {

struct SrgbPair {
  WGPUTextureFormat linear;
  WGPUTextureFormat srgb;
};

// The pairs that can be the format of a swapchain or a window surface.
constexpr SrgbPair kSrgbPairs[] = {
    {WGPUTextureFormat_RGBA8Unorm, WGPUTextureFormat_RGBA8UnormSrgb},
    {WGPUTextureFormat_BGRA8Unorm, WGPUTextureFormat_BGRA8UnormSrgb},
};

}  // namespace

bool IsSrgb(WGPUTextureFormat format) { return LinearVariant(format) != format; }

WGPUTextureFormat LinearVariant(WGPUTextureFormat format) {
  for (const SrgbPair& pair : kSrgbPairs) {
    if (pair.srgb == format) return pair.linear;
  }
  return format;
}

WGPUTextureFormat SrgbVariant(WGPUTextureFormat format) {
  for (const SrgbPair& pair : kSrgbPairs) {
    if (pair.linear == format) return pair.srgb;
  }
  return format;
}

bool CopyCompatible(WGPUTextureFormat a, WGPUTextureFormat b) {
  return LinearVariant(a) == LinearVariant(b);
}

bool HoldsLinearLight(WGPUTextureFormat format) {
  return IsSrgb(format) || format == WGPUTextureFormat_RGBA16Float ||
         format == WGPUTextureFormat_RGBA32Float;
}

}  // namespace zpresent

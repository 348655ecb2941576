#include "webgpu/texture_format.h"

#include <array>
#include <cstddef>

namespace zwebgpu {
namespace {

// Indexed by the named format (its position in the WebIDL list); each entry is the
// implementation's format of the same name. A test reads every name of the implementation's
// header and checks the pairing.
constexpr std::array<WGPUTextureFormat, kGPUTextureFormatCount> kCoreFormats = {
    WGPUTextureFormat_R8Unorm,  // r8unorm
    WGPUTextureFormat_R8Snorm,  // r8snorm
    WGPUTextureFormat_R8Uint,  // r8uint
    WGPUTextureFormat_R8Sint,  // r8sint
    WGPUTextureFormat_R16Uint,  // r16uint
    WGPUTextureFormat_R16Sint,  // r16sint
    WGPUTextureFormat_R16Float,  // r16float
    WGPUTextureFormat_RG8Unorm,  // rg8unorm
    WGPUTextureFormat_RG8Snorm,  // rg8snorm
    WGPUTextureFormat_RG8Uint,  // rg8uint
    WGPUTextureFormat_RG8Sint,  // rg8sint
    WGPUTextureFormat_R32Uint,  // r32uint
    WGPUTextureFormat_R32Sint,  // r32sint
    WGPUTextureFormat_R32Float,  // r32float
    WGPUTextureFormat_RG16Uint,  // rg16uint
    WGPUTextureFormat_RG16Sint,  // rg16sint
    WGPUTextureFormat_RG16Float,  // rg16float
    WGPUTextureFormat_RGBA8Unorm,  // rgba8unorm
    WGPUTextureFormat_RGBA8UnormSrgb,  // rgba8unorm-srgb
    WGPUTextureFormat_RGBA8Snorm,  // rgba8snorm
    WGPUTextureFormat_RGBA8Uint,  // rgba8uint
    WGPUTextureFormat_RGBA8Sint,  // rgba8sint
    WGPUTextureFormat_BGRA8Unorm,  // bgra8unorm
    WGPUTextureFormat_BGRA8UnormSrgb,  // bgra8unorm-srgb
    WGPUTextureFormat_RGB9E5Ufloat,  // rgb9e5ufloat
    WGPUTextureFormat_RGB10A2Uint,  // rgb10a2uint
    WGPUTextureFormat_RGB10A2Unorm,  // rgb10a2unorm
    WGPUTextureFormat_RG11B10Ufloat,  // rg11b10ufloat
    WGPUTextureFormat_RG32Uint,  // rg32uint
    WGPUTextureFormat_RG32Sint,  // rg32sint
    WGPUTextureFormat_RG32Float,  // rg32float
    WGPUTextureFormat_RGBA16Uint,  // rgba16uint
    WGPUTextureFormat_RGBA16Sint,  // rgba16sint
    WGPUTextureFormat_RGBA16Float,  // rgba16float
    WGPUTextureFormat_RGBA32Uint,  // rgba32uint
    WGPUTextureFormat_RGBA32Sint,  // rgba32sint
    WGPUTextureFormat_RGBA32Float,  // rgba32float
    WGPUTextureFormat_Stencil8,  // stencil8
    WGPUTextureFormat_Depth16Unorm,  // depth16unorm
    WGPUTextureFormat_Depth24Plus,  // depth24plus
    WGPUTextureFormat_Depth24PlusStencil8,  // depth24plus-stencil8
    WGPUTextureFormat_Depth32Float,  // depth32float
    WGPUTextureFormat_Depth32FloatStencil8,  // depth32float-stencil8
    WGPUTextureFormat_BC1RGBAUnorm,  // bc1-rgba-unorm
    WGPUTextureFormat_BC1RGBAUnormSrgb,  // bc1-rgba-unorm-srgb
    WGPUTextureFormat_BC2RGBAUnorm,  // bc2-rgba-unorm
    WGPUTextureFormat_BC2RGBAUnormSrgb,  // bc2-rgba-unorm-srgb
    WGPUTextureFormat_BC3RGBAUnorm,  // bc3-rgba-unorm
    WGPUTextureFormat_BC3RGBAUnormSrgb,  // bc3-rgba-unorm-srgb
    WGPUTextureFormat_BC4RUnorm,  // bc4-r-unorm
    WGPUTextureFormat_BC4RSnorm,  // bc4-r-snorm
    WGPUTextureFormat_BC5RGUnorm,  // bc5-rg-unorm
    WGPUTextureFormat_BC5RGSnorm,  // bc5-rg-snorm
    WGPUTextureFormat_BC6HRGBUfloat,  // bc6h-rgb-ufloat
    WGPUTextureFormat_BC6HRGBFloat,  // bc6h-rgb-float
    WGPUTextureFormat_BC7RGBAUnorm,  // bc7-rgba-unorm
    WGPUTextureFormat_BC7RGBAUnormSrgb,  // bc7-rgba-unorm-srgb
    WGPUTextureFormat_ETC2RGB8Unorm,  // etc2-rgb8unorm
    WGPUTextureFormat_ETC2RGB8UnormSrgb,  // etc2-rgb8unorm-srgb
    WGPUTextureFormat_ETC2RGB8A1Unorm,  // etc2-rgb8a1unorm
    WGPUTextureFormat_ETC2RGB8A1UnormSrgb,  // etc2-rgb8a1unorm-srgb
    WGPUTextureFormat_ETC2RGBA8Unorm,  // etc2-rgba8unorm
    WGPUTextureFormat_ETC2RGBA8UnormSrgb,  // etc2-rgba8unorm-srgb
    WGPUTextureFormat_EACR11Unorm,  // eac-r11unorm
    WGPUTextureFormat_EACR11Snorm,  // eac-r11snorm
    WGPUTextureFormat_EACRG11Unorm,  // eac-rg11unorm
    WGPUTextureFormat_EACRG11Snorm,  // eac-rg11snorm
    WGPUTextureFormat_ASTC4x4Unorm,  // astc-4x4-unorm
    WGPUTextureFormat_ASTC4x4UnormSrgb,  // astc-4x4-unorm-srgb
    WGPUTextureFormat_ASTC5x4Unorm,  // astc-5x4-unorm
    WGPUTextureFormat_ASTC5x4UnormSrgb,  // astc-5x4-unorm-srgb
    WGPUTextureFormat_ASTC5x5Unorm,  // astc-5x5-unorm
    WGPUTextureFormat_ASTC5x5UnormSrgb,  // astc-5x5-unorm-srgb
    WGPUTextureFormat_ASTC6x5Unorm,  // astc-6x5-unorm
    WGPUTextureFormat_ASTC6x5UnormSrgb,  // astc-6x5-unorm-srgb
    WGPUTextureFormat_ASTC6x6Unorm,  // astc-6x6-unorm
    WGPUTextureFormat_ASTC6x6UnormSrgb,  // astc-6x6-unorm-srgb
    WGPUTextureFormat_ASTC8x5Unorm,  // astc-8x5-unorm
    WGPUTextureFormat_ASTC8x5UnormSrgb,  // astc-8x5-unorm-srgb
    WGPUTextureFormat_ASTC8x6Unorm,  // astc-8x6-unorm
    WGPUTextureFormat_ASTC8x6UnormSrgb,  // astc-8x6-unorm-srgb
    WGPUTextureFormat_ASTC8x8Unorm,  // astc-8x8-unorm
    WGPUTextureFormat_ASTC8x8UnormSrgb,  // astc-8x8-unorm-srgb
    WGPUTextureFormat_ASTC10x5Unorm,  // astc-10x5-unorm
    WGPUTextureFormat_ASTC10x5UnormSrgb,  // astc-10x5-unorm-srgb
    WGPUTextureFormat_ASTC10x6Unorm,  // astc-10x6-unorm
    WGPUTextureFormat_ASTC10x6UnormSrgb,  // astc-10x6-unorm-srgb
    WGPUTextureFormat_ASTC10x8Unorm,  // astc-10x8-unorm
    WGPUTextureFormat_ASTC10x8UnormSrgb,  // astc-10x8-unorm-srgb
    WGPUTextureFormat_ASTC10x10Unorm,  // astc-10x10-unorm
    WGPUTextureFormat_ASTC10x10UnormSrgb,  // astc-10x10-unorm-srgb
    WGPUTextureFormat_ASTC12x10Unorm,  // astc-12x10-unorm
    WGPUTextureFormat_ASTC12x10UnormSrgb,  // astc-12x10-unorm-srgb
    WGPUTextureFormat_ASTC12x12Unorm,  // astc-12x12-unorm
    WGPUTextureFormat_ASTC12x12UnormSrgb,  // astc-12x12-unorm-srgb
};

}  // namespace

WGPUTextureFormat TextureFormatToCore(GPUTextureFormat format) {
  return kCoreFormats[static_cast<size_t>(format)];
}

std::optional<GPUTextureFormat> TextureFormatFromCore(WGPUTextureFormat format) {
  for (size_t i = 0; i < kCoreFormats.size(); ++i) {
    if (kCoreFormats[i] == format) return static_cast<GPUTextureFormat>(i);
  }
  return std::nullopt;
}

std::vector<WGPUTextureFormat> CollectViewFormats(std::span<const GPUTextureFormat> formats) {
  std::vector<WGPUTextureFormat> out;
  out.reserve(formats.size());
  for (GPUTextureFormat format : formats) out.push_back(TextureFormatToCore(format));
  return out;
}

std::vector<WGPUTextureFormat> CollectOptionalColorFormats(
    std::span<const std::optional<GPUTextureFormat>> formats) {
  std::vector<WGPUTextureFormat> out;
  out.reserve(formats.size());
  for (const std::optional<GPUTextureFormat>& format : formats) {
    out.push_back(format ? TextureFormatToCore(*format) : WGPUTextureFormat_Undefined);
  }
  return out;
}

bool HasStencil(WGPUTextureFormat format) {
  return format == WGPUTextureFormat_Stencil8 || format == WGPUTextureFormat_Depth24PlusStencil8 ||
         format == WGPUTextureFormat_Depth32FloatStencil8;
}

}  // namespace zwebgpu

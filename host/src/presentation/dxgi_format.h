// The format codes of the platform the system was first written for (DXGI), as Dawn's Direct3D 12
// back end gives them to a texture of each WebGPU format. Swapchain creation lines and the vendor
// libraries' resource descriptions both speak these codes; this is the one table of them.
#pragma once

#include <cstdint>

#include "platform/gpu/webgpu_gen.h"

namespace zantrel_host {

inline constexpr uint32_t kDxgiUnknown = 0;

// The typed format of a texture of `format`, or kDxgiUnknown.
uint32_t DxgiFormatOf(WGPUTextureFormat format);

// The format of a texture of `format` with `usage`: depth and stencil textures that shaders
// sample are made typeless, every other one gets its typed format.
uint32_t DxgiTextureFormatOf(WGPUTextureFormat format, WGPUTextureUsage usage);

// The linear counterpart of an sRGB code; any other code unchanged.
uint32_t DxgiLinearFormat(uint32_t code);

}  // namespace zantrel_host

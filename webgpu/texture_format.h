// The texture formats scripts and pages name (the 95 names of `GPUTextureFormat`) on the WebGPU
// implementation, mapped by name; the format lists that creation calls hand over; and what a
// format holds.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "platform/gpu/webgpu_gen.h"
#include "webgpu/webidl_shared_gen.h"

namespace zwebgpu {

// The implementation's format of the same name.
WGPUTextureFormat TextureFormatToCore(GPUTextureFormat format);
// The named format of the same name; none for a format that scripts cannot name.
std::optional<GPUTextureFormat> TextureFormatFromCore(WGPUTextureFormat format);

// One format per entry, in order.
std::vector<WGPUTextureFormat> CollectViewFormats(std::span<const GPUTextureFormat> formats);
// One format per entry; an absent entry stays absent (WGPUTextureFormat_Undefined).
std::vector<WGPUTextureFormat> CollectOptionalColorFormats(
    std::span<const std::optional<GPUTextureFormat>> formats);

// Formats with a stencil aspect.
bool HasStencil(WGPUTextureFormat format);

}  // namespace zwebgpu

// The binding's texture formats (the 95 names of `GPUTextureFormat`) on the WebGPU
// implementation, mapped by name, and the format lists that creation calls hand over.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "kestrine/webidl_shared_gen.h"
#include "platform/gpu/webgpu_gen.h"

namespace kestrine {

// The implementation's format of the same name.
WGPUTextureFormat TextureFormatToCore(GPUTextureFormat format);
// The binding's format of the same name; none for a format the binding does not name.
std::optional<GPUTextureFormat> TextureFormatFromCore(WGPUTextureFormat format);

// One format per entry, in order.
std::vector<WGPUTextureFormat> CollectViewFormats(std::span<const GPUTextureFormat> formats);
// One format per entry; an absent entry stays absent (WGPUTextureFormat_Undefined).
std::vector<WGPUTextureFormat> CollectOptionalColorFormats(
    std::span<const std::optional<GPUTextureFormat>> formats);

}  // namespace kestrine

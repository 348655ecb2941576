// Test-only reads of GPU memory: a texture or buffer copied into a mappable buffer, the copy
// submitted, the map waited for on the calling thread, and the bytes returned packed. Tests
// compare pixels and bytes with these instead of each carrying its own copy, map and wait.
#pragma once

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "platform/gpu/webgpu_gen.h"

namespace zplatform::gpu::testing {

// Copies `size` bytes of `buffer` from `offset` (both multiples of 4) and returns them.
zb::Result<std::vector<uint8_t>> ReadBuffer(WGPUInstance instance, WGPUDevice device,
                                            WGPUBuffer buffer, uint64_t offset, uint64_t size);

// Returns mip 0, layer 0 of `texture`, `width` x `height` texels of `bytes_per_texel`, rows top
// down without padding. With `encoder` given, the copy is recorded on it, which is then finished
// and submitted (what a test recorded before runs first); otherwise a fresh encoder is used.
zb::Result<std::vector<uint8_t>> ReadTexture(WGPUInstance instance, WGPUDevice device,
                                             WGPUTexture texture, uint32_t width,
                                             uint32_t height, uint32_t bytes_per_texel = 4,
                                             WGPUCommandEncoder encoder = nullptr);

}  // namespace zplatform::gpu::testing

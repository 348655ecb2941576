// The one upscale every stand-in records: a bilinear upscale of the colour at the jittered
// position. Output texel x maps to input (x + 0.5) * in / out - 0.5 - jitter on each axis; the
// four texels around it are read with textureLoad, clamped to the edge, and weighted in the
// shader. The output must be an rgba8unorm storage texture.
#pragma once

#include <cstdint>

#include "platform/gpu/webgpu_gen.h"

namespace zstandin {

// Builds the pipeline for `device` unless it exists (once per device).
void PrepareUpscale(WGPUDevice device);

// Records the upscale of the top-left `in_width` x `in_height` of `color` into all of `output`.
void RecordUpscale(WGPUDevice device, WGPUCommandEncoder encoder, WGPUTexture color,
                   WGPUTexture output, uint32_t in_width, uint32_t in_height, float jitter_x,
                   float jitter_y);

}  // namespace zstandin

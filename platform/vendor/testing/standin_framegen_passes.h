// The GPU passes of the frame-generation stand-in, recorded on the encoder given. Each is a
// fullscreen draw whose fragment reads its textures with textureLoad (any float format, no
// filtering), so a texture only needs to allow binding, never copies. Pipelines are made once per
// device (and target format).
#pragma once

#include <cstdint>

#include "platform/gpu/webgpu_gen.h"

namespace zstandin {

// The stand-in's own copy of a frame's motion.
inline constexpr WGPUTextureFormat kMotionFormat = WGPUTextureFormat_RG32Float;

WGPUTexture MakeTexture(WGPUDevice device, WGPUTextureFormat format, uint32_t width,
                        uint32_t height, WGPUTextureUsage usage);
// What a texture of `format` (kMotionFormat or an 8-bit RGBA format) and size takes.
uint64_t BytesOf(WGPUTextureFormat format, uint32_t width, uint32_t height);
// A texture-to-texture copy of all of `from` (both must allow it).
void CopyTexture(WGPUCommandEncoder encoder, WGPUTexture from, WGPUTexture to);

// The x, y of `motion` into `copy` (kMotionFormat, the same size).
void RecordMotionCopy(WGPUDevice device, WGPUCommandEncoder encoder, WGPUTexture motion,
                      WGPUTexture copy);

struct GenerateParams {
  float scale_x, scale_y;             // motion to pixels
  float render_width, render_height;  // the size motion is read at
};

// The in-between frame into all of `output` (see standin_framegen_generator.h).
void RecordGenerate(WGPUDevice device, WGPUCommandEncoder encoder, const GenerateParams& params,
                    WGPUTexture previous, WGPUTexture current, WGPUTexture motion,
                    WGPUTexture output);

// `source` drawn into all of `target` texel for texel (a target that is only renderable).
void RecordBlit(WGPUDevice device, WGPUCommandEncoder encoder, WGPUTexture source,
                WGPUTexture target);

}  // namespace zstandin

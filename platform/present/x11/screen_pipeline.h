// The one pipeline shape the window output draws with: a WGSL text whose "vs" covers the target
// (or parts of it, one instance each) with a triangle list and whose "fs" writes one colour
// target.
#pragma once

#include <string_view>

#include "platform/gpu/handle.h"

namespace zpresent {

struct ScreenPipeline {
  zplatform::gpu::RenderPipelineHandle pipeline;
  zplatform::gpu::BindGroupLayoutHandle layout;  // group 0 of the pipeline
};

// Errors go to the device's error scopes; the caller pops them. `blend` may be null; so may
// `instances`, the layout of a vertex buffer read once per instance.
ScreenPipeline CreateScreenPipeline(WGPUDevice device, std::string_view wgsl,
                                    std::string_view label, WGPUTextureFormat format,
                                    const WGPUBlendState* blend,
                                    const WGPUVertexBufferLayout* instances = nullptr);

}  // namespace zpresent

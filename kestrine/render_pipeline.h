// The native record of a `GPURenderPipeline`. Render passes and bundles set it by its raw handle.
#pragma once

#include <string>

#include "kestrine/class_id.h"
#include "platform/gpu/handle.h"

namespace kestrine::render_pipeline {

struct GPURenderPipeline {
  static constexpr ClassId kClassId = ClassId::kGPURenderPipeline;
  WGPURenderPipeline raw() const { return handle.get(); }

  std::string label;
  zplatform::gpu::RenderPipelineHandle handle;
};

}  // namespace kestrine::render_pipeline

// The native record of a `GPUPipelineLayout`. Pipelines take it by its raw handle.
#pragma once

#include <string>

#include "kestrine/class_id.h"
#include "kestrine/runtime_state.h"
#include "platform/gpu/handle.h"

namespace kestrine::pipeline_layout {

struct GPUPipelineLayout {
  static constexpr ClassId kClassId = ClassId::kGPUPipelineLayout;
  WGPUPipelineLayout raw() const { return handle.get(); }

  std::string label;
  zplatform::gpu::PipelineLayoutHandle handle;
  InstanceRef instance;
};

}  // namespace kestrine::pipeline_layout

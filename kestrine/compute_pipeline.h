// The native record of a `GPUComputePipeline`. Compute passes set it by its raw handle.
#pragma once

#include <string>

#include "kestrine/class_id.h"
#include "platform/gpu/handle.h"

namespace kestrine::compute_pipeline {

struct GPUComputePipeline {
  static constexpr ClassId kClassId = ClassId::kGPUComputePipeline;
  WGPUComputePipeline raw() const { return handle.get(); }

  std::string label;
  zplatform::gpu::ComputePipelineHandle handle;
};

}  // namespace kestrine::compute_pipeline

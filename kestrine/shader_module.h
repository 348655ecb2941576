// The native record of a `GPUShaderModule`. Pipelines take it by its raw handle.
#pragma once

#include <string>

#include "kestrine/class_id.h"
#include "platform/gpu/handle.h"

namespace kestrine::shader {

struct GPUShaderModule {
  static constexpr ClassId kClassId = ClassId::kGPUShaderModule;
  WGPUShaderModule raw() const { return handle.get(); }

  std::string label;
  zplatform::gpu::ShaderModuleHandle handle;
};

}  // namespace kestrine::shader

// The native record of a `GPUBindGroupLayout`. Pipeline layouts and bind groups take it by its raw handle.
#pragma once

#include <string>

#include "kestrine/class_id.h"
#include "platform/gpu/handle.h"

namespace kestrine::bind_group_layout {

struct GPUBindGroupLayout {
  static constexpr ClassId kClassId = ClassId::kGPUBindGroupLayout;
  WGPUBindGroupLayout raw() const { return handle.get(); }

  std::string label;
  zplatform::gpu::BindGroupLayoutHandle handle;
};

}  // namespace kestrine::bind_group_layout

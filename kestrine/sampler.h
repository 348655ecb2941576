// The native record of a `GPUSampler`. Other families bind it by its raw handle.
#pragma once

#include <string>

#include "kestrine/class_id.h"
#include "platform/gpu/handle.h"

namespace kestrine::sampler {

struct GPUSampler {
  static constexpr ClassId kClassId = ClassId::kGPUSampler;
  WGPUSampler raw() const { return handle.get(); }

  std::string label;
  zplatform::gpu::SamplerHandle handle;
};

}  // namespace kestrine::sampler

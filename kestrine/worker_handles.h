// New references to WebGPU objects that a record keeps holding, for the jobs and routes that
// must outlive the record's own reference (a posted destroy, a write into a texture).
#pragma once

#include "platform/gpu/handle.h"

namespace kestrine {

#define KESTRINE_NEW_REF(Kind)                                                     \
  inline zplatform::gpu::Kind##Handle NewRef(WGPU##Kind raw) {                     \
    if (raw != nullptr) wgpu##Kind##AddRef(raw);                                   \
    return zplatform::gpu::Kind##Handle(raw);                                      \
  }
KESTRINE_NEW_REF(Buffer)
KESTRINE_NEW_REF(CommandEncoder)
KESTRINE_NEW_REF(Device)
KESTRINE_NEW_REF(Instance)
KESTRINE_NEW_REF(Queue)
KESTRINE_NEW_REF(Surface)
KESTRINE_NEW_REF(Texture)
#undef KESTRINE_NEW_REF

}  // namespace kestrine

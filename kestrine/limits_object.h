// `GPUSupportedLimits`: a copy of a limits record (an adapter's, or a device's for
// `GPUDevice.limits`), read by its getters. The per-stage vertex and fragment limits have no
// fields of their own and read the per-shader-stage field; the 25 fields Dawn lacks have no
// getter.
#pragma once

#include <v8-local-handle.h>
#include <v8-object.h>

#include "kestrine/class_id.h"
#include "platform/gpu/webgpu_gen.h"
#include "webgpu/limits.h"

namespace zrt {
class Runtime;
}

namespace kestrine::adapter {

struct GPUSupportedLimits {
  static constexpr ClassId kClassId = ClassId::kGPUSupportedLimits;
  zwebgpu::LimitsRecord limits;
};

// A new `GPUSupportedLimits` holding `limits`. Needs an open handle scope.
v8::Local<v8::Object> MakeLimitsObject(zrt::Runtime& runtime, const zwebgpu::LimitsRecord& limits);
v8::Local<v8::Object> MakeLimitsObject(zrt::Runtime& runtime, const WGPULimits& limits);

}  // namespace kestrine::adapter

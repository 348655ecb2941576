// The WebGPU implementation's limits record read from JSON, as the page's device requests send it.
#pragma once

#include "base/json_helpers.h"
#include "base/result.h"
#include "platform/gpu/webgpu_gen.h"

namespace zantrel_host {

// An object is read by the camelCase limit names and an array by the fields in declaration
// order. A missing field stays undefined (WGPU_LIMIT_*_UNDEFINED: the implementation's default),
// an unknown name is ignored, and an array with more elements than the record has fields is an
// invalid-length error. Each value goes through the strict integer readers, so 1.0 is refused.
zb::Result<WGPULimits> LimitsFromJson(zb::Json value);

}  // namespace zantrel_host

// The limits record as JSON, under the 57 limit names: how the page wire reads a device
// request's limits and writes an adapter's or a device's.
#pragma once

#include "base/json_helpers.h"
#include "base/result.h"
#include "webgpu/limits.h"

namespace zwebgpu {

// An object is read by the limit names and an array by the fields in the record's order. A
// missing field keeps its default, an unknown name is ignored, and an array with more elements
// than the record has fields is an invalid-length error. Each value goes through the strict
// integer readers, so 1.0, -1 and a 32-bit field above 4294967295 are refused.
[[nodiscard]] zb::Result<LimitsRecord> LimitsFromJson(zb::Json value);

// An object with every field under its name, in the record's order.
zb::Json LimitsToJson(const LimitsRecord& limits);

}  // namespace zwebgpu

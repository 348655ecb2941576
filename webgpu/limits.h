// The limits record of an adapter or a device: 57 fields, each with the value a device gets when
// its request does not raise it. One list (ZWEBGPU_LIMITS) makes the record's fields, its row
// table and the mapping to Dawn's WGPULimits, which has 32 of the 57 fields; the other 25 (binding
// arrays, non-sampler bindings, task and mesh shaders, acceleration structures, multiview, ray
// dispatch) have no Dawn counterpart, read as 0 from Dawn and are never passed to it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/gpu/webgpu_gen.h"

namespace zwebgpu {

// For the two alignments a smaller value is the better one; for every other limit a larger.
enum class Better : uint8_t { kHigher, kLower };

// X(field, C++ type, default, better, in Dawn: kDawn or kNone), in the record's order.
#define ZWEBGPU_LIMITS(X)                                                                  \
  X(maxTextureDimension1D, uint32_t, 8192, kHigher, kDawn)                                 \
  X(maxTextureDimension2D, uint32_t, 8192, kHigher, kDawn)                                 \
  X(maxTextureDimension3D, uint32_t, 2048, kHigher, kDawn)                                 \
  X(maxTextureArrayLayers, uint32_t, 256, kHigher, kDawn)                                  \
  X(maxBindGroups, uint32_t, 4, kHigher, kDawn)                                            \
  X(maxBindGroupsPlusVertexBuffers, uint32_t, 24, kHigher, kDawn)                          \
  X(maxBindingsPerBindGroup, uint32_t, 1000, kHigher, kDawn)                               \
  X(maxDynamicUniformBuffersPerPipelineLayout, uint32_t, 8, kHigher, kDawn)                \
  X(maxDynamicStorageBuffersPerPipelineLayout, uint32_t, 4, kHigher, kDawn)                \
  X(maxSampledTexturesPerShaderStage, uint32_t, 16, kHigher, kDawn)                        \
  X(maxSamplersPerShaderStage, uint32_t, 16, kHigher, kDawn)                               \
  X(maxStorageBuffersPerShaderStage, uint32_t, 8, kHigher, kDawn)                          \
  X(maxStorageTexturesPerShaderStage, uint32_t, 4, kHigher, kDawn)                         \
  X(maxUniformBuffersPerShaderStage, uint32_t, 12, kHigher, kDawn)                         \
  X(maxBindingArrayElementsPerShaderStage, uint32_t, 0, kHigher, kNone)                    \
  X(maxBindingArrayAccelerationStructureElementsPerShaderStage, uint32_t, 0, kHigher, kNone) \
  X(maxBindingArraySamplerElementsPerShaderStage, uint32_t, 0, kHigher, kNone)             \
  X(maxUniformBufferBindingSize, uint64_t, 65536, kHigher, kDawn)                          \
  X(maxStorageBufferBindingSize, uint64_t, 134217728, kHigher, kDawn)                      \
  X(maxVertexBuffers, uint32_t, 8, kHigher, kDawn)                                         \
  X(maxBufferSize, uint64_t, 268435456, kHigher, kDawn)                                    \
  X(maxVertexAttributes, uint32_t, 16, kHigher, kDawn)                                     \
  X(maxVertexBufferArrayStride, uint32_t, 2048, kHigher, kDawn)                            \
  X(maxInterStageShaderVariables, uint32_t, 16, kHigher, kDawn)                            \
  X(minUniformBufferOffsetAlignment, uint32_t, 256, kLower, kDawn)                         \
  X(minStorageBufferOffsetAlignment, uint32_t, 256, kLower, kDawn)                         \
  X(maxColorAttachments, uint32_t, 8, kHigher, kDawn)                                      \
  X(maxColorAttachmentBytesPerSample, uint32_t, 32, kHigher, kDawn)                        \
  X(maxComputeWorkgroupStorageSize, uint32_t, 16384, kHigher, kDawn)                       \
  X(maxComputeInvocationsPerWorkgroup, uint32_t, 256, kHigher, kDawn)                      \
  X(maxComputeWorkgroupSizeX, uint32_t, 256, kHigher, kDawn)                               \
  X(maxComputeWorkgroupSizeY, uint32_t, 256, kHigher, kDawn)                               \
  X(maxComputeWorkgroupSizeZ, uint32_t, 64, kHigher, kDawn)                                \
  X(maxComputeWorkgroupsPerDimension, uint32_t, 65535, kHigher, kDawn)                     \
  X(maxImmediateSize, uint32_t, 0, kHigher, kDawn)                                         \
  X(maxNonSamplerBindings, uint32_t, 1000000, kHigher, kNone)                              \
  X(maxTaskWorkgroupTotalCount, uint32_t, 0, kHigher, kNone)                               \
  X(maxTaskWorkgroupsPerDimension, uint32_t, 0, kHigher, kNone)                            \
  X(maxMeshWorkgroupTotalCount, uint32_t, 0, kHigher, kNone)                               \
  X(maxMeshWorkgroupsPerDimension, uint32_t, 0, kHigher, kNone)                            \
  X(maxTaskInvocationsPerWorkgroup, uint32_t, 0, kHigher, kNone)                           \
  X(maxTaskInvocationsPerDimension, uint32_t, 0, kHigher, kNone)                           \
  X(maxMeshInvocationsPerWorkgroup, uint32_t, 0, kHigher, kNone)                           \
  X(maxMeshInvocationsPerDimension, uint32_t, 0, kHigher, kNone)                           \
  X(maxTaskPayloadSize, uint32_t, 0, kHigher, kNone)                                       \
  X(maxMeshOutputVertices, uint32_t, 0, kHigher, kNone)                                    \
  X(maxMeshOutputPrimitives, uint32_t, 0, kHigher, kNone)                                  \
  X(maxMeshOutputLayers, uint32_t, 0, kHigher, kNone)                                      \
  X(maxMeshMultiviewViewCount, uint32_t, 0, kHigher, kNone)                                \
  X(maxBlasPrimitiveCount, uint32_t, 0, kHigher, kNone)                                    \
  X(maxBlasGeometryCount, uint32_t, 0, kHigher, kNone)                                     \
  X(maxTlasInstanceCount, uint32_t, 0, kHigher, kNone)                                     \
  X(maxAccelerationStructuresPerShaderStage, uint32_t, 0, kHigher, kNone)                  \
  X(maxBuffersAndAccelerationStructuresPerShaderStage, uint32_t, 28, kHigher, kNone)       \
  X(maxMultiviewViewCount, uint32_t, 0, kHigher, kNone)                                    \
  X(maxRayDispatchCount, uint32_t, 0, kHigher, kNone)                                      \
  X(maxRayRecursionDepth, uint32_t, 0, kHigher, kNone)

// The record; a default-made record holds the defaults. Field names are the script's limit names.
struct LimitsRecord {
#define ZWEBGPU_LIMIT_FIELD(name, type, default_value, better, dawn) type name = default_value;
  ZWEBGPU_LIMITS(ZWEBGPU_LIMIT_FIELD)
#undef ZWEBGPU_LIMIT_FIELD
  friend bool operator==(const LimitsRecord&, const LimitsRecord&) = default;
};

// One field of the record and its counterpart in Dawn (null member pointers: none).
struct LimitRow {
  std::string_view name;
  Better better = Better::kHigher;
  uint32_t LimitsRecord::*field32 = nullptr;  // exactly one of field32 and field64 is set
  uint64_t LimitsRecord::*field64 = nullptr;
  uint32_t WGPULimits::*dawn32 = nullptr;
  uint64_t WGPULimits::*dawn64 = nullptr;

  constexpr bool wide() const { return field64 != nullptr; }
  constexpr bool in_dawn() const { return dawn32 != nullptr || dawn64 != nullptr; }
  constexpr uint64_t Get(const LimitsRecord& limits) const {
    return wide() ? limits.*field64 : limits.*field32;
  }
  // `value` must fit the field's width.
  constexpr void Set(LimitsRecord& limits, uint64_t value) const {
    if (wide()) {
      limits.*field64 = value;
    } else {
      limits.*field32 = static_cast<uint32_t>(value);
    }
  }
  constexpr uint64_t default_value() const { return Get(LimitsRecord{}); }
};

inline constexpr size_t kLimitCount = 57;
#define ZWEBGPU_LIMIT_ONE(name, type, default_value, better, dawn) +1
static_assert(0 ZWEBGPU_LIMITS(ZWEBGPU_LIMIT_ONE) == kLimitCount, "the record has 57 limits");
#undef ZWEBGPU_LIMIT_ONE

namespace internal {
constexpr LimitRow MakeLimitRow(std::string_view name, Better better,
                                uint32_t LimitsRecord::*field, uint32_t WGPULimits::*dawn) {
  return {name, better, field, nullptr, dawn, nullptr};
}
constexpr LimitRow MakeLimitRow(std::string_view name, Better better,
                                uint64_t LimitsRecord::*field, uint64_t WGPULimits::*dawn) {
  return {name, better, nullptr, field, nullptr, dawn};
}
#define ZWEBGPU_LIMIT_DAWN_kDawn(name) &WGPULimits::name
#define ZWEBGPU_LIMIT_DAWN_kNone(name) nullptr
#define ZWEBGPU_LIMIT_ROW(name, type, default_value, better, dawn)                \
  MakeLimitRow(#name, Better::better, &LimitsRecord::name, ZWEBGPU_LIMIT_DAWN_##dawn(name)),
inline constexpr std::array<LimitRow, kLimitCount> kLimitRows = {
    {ZWEBGPU_LIMITS(ZWEBGPU_LIMIT_ROW)}};
#undef ZWEBGPU_LIMIT_ROW
#undef ZWEBGPU_LIMIT_DAWN_kDawn
#undef ZWEBGPU_LIMIT_DAWN_kNone
}  // namespace internal

// The 57 rows in the record's order.
constexpr std::span<const LimitRow, kLimitCount> LimitRows() { return internal::kLimitRows; }
// The row of a limit name, compared exactly; none for a name that is no limit.
const LimitRow* LimitRowOf(std::string_view name);

// What Dawn reports for an adapter or a device: its 32 fields; the others 0, as Dawn offers none
// of what they limit.
LimitsRecord LimitsFromDawn(const WGPULimits& dawn);
// The 32 fields Dawn knows, to request a device with.
WGPULimits DawnLimitsOf(const LimitsRecord& limits);
LimitsRecord AdapterLimits(WGPUAdapter adapter);
LimitsRecord DeviceLimits(WGPUDevice device);

// A device request's `requiredLimits`: name to value, in the script's order; an absent value is
// the script's `undefined`.
using RequiredLimits = std::vector<std::pair<std::string, std::optional<uint64_t>>>;

// The record a device request asks for, before the defaults are applied: a name that is a limit
// sets that field, any other name is ignored, a field not named keeps its default. In the
// script's order, the first of these fails (kInvalidInput, the message is the script's):
// `undefined` (msg::LimitUnitValue), a 32-bit field above 4294967295 (msg::LimitTooLarge).
[[nodiscard]] zb::Result<LimitsRecord> LimitsFromRequired(const RequiredLimits& required);

// Every field at least as good as its default: a request may raise limits (and lower the two
// alignments) but never get less than the defaults; a worse value is replaced silently.
LimitsRecord NoWorseThanDefaults(LimitsRecord limits);

}  // namespace zwebgpu

/*
 * Turns a JSON value into a WGPULimits through one field list that is expanded twice: into a table
 * of names, widths and byte offsets, and into assignments of the undefined markers. LimitsFromJson
 * starts from the all-undefined record, walks the table by name for an object or by position for
 * an array, and hands each value it finds to ReadField. The first refused value ends the read with
 * its error, so a partly read record is not returned.
 */
#include "host/src/limits_json.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "base/messages.h"

namespace zantrel_host {
namespace {

// Every field of WGPULimits after nextInChain, in declaration order.
#define ZANTREL_LIMIT_FIELDS(U32, U64)        \
  U32(maxTextureDimension1D)                  \
  U32(maxTextureDimension2D)                  \
  U32(maxTextureDimension3D)                  \
  U32(maxTextureArrayLayers)                  \
  U32(maxBindGroups)                          \
  U32(maxBindGroupsPlusVertexBuffers)         \
  U32(maxBindingsPerBindGroup)                \
  U32(maxDynamicUniformBuffersPerPipelineLayout) \
  U32(maxDynamicStorageBuffersPerPipelineLayout) \
  U32(maxSampledTexturesPerShaderStage)       \
  U32(maxSamplersPerShaderStage)              \
  U32(maxStorageBuffersPerShaderStage)        \
  U32(maxStorageTexturesPerShaderStage)       \
  U32(maxUniformBuffersPerShaderStage)        \
  U64(maxUniformBufferBindingSize)            \
  U64(maxStorageBufferBindingSize)            \
  U32(minUniformBufferOffsetAlignment)        \
  U32(minStorageBufferOffsetAlignment)        \
  U32(maxVertexBuffers)                       \
  U64(maxBufferSize)                          \
  U32(maxVertexAttributes)                    \
  U32(maxVertexBufferArrayStride)             \
  U32(maxInterStageShaderVariables)           \
  U32(maxColorAttachments)                    \
  U32(maxColorAttachmentBytesPerSample)       \
  U32(maxComputeWorkgroupStorageSize)         \
  U32(maxComputeInvocationsPerWorkgroup)      \
  U32(maxComputeWorkgroupSizeX)               \
  U32(maxComputeWorkgroupSizeY)               \
  U32(maxComputeWorkgroupSizeZ)               \
  U32(maxComputeWorkgroupsPerDimension)       \
  U32(maxImmediateSize)

struct LimitField {
  std::string_view name;
  // Has to match the member's real type: a 64-bit write to a 32-bit member would overwrite its
  // neighbour.
  bool wide;  // u64 rather than u32
  size_t offset;
};

// The stringised member name doubles as the JSON key, so key and member cannot drift apart.
#define ZANTREL_U32_FIELD(f) LimitField{#f, false, offsetof(WGPULimits, f)},
#define ZANTREL_U64_FIELD(f) LimitField{#f, true, offsetof(WGPULimits, f)},
// The order of this table gives array positions their meaning: index 0 is maxTextureDimension1D
// and index 14 is maxUniformBufferBindingSize, the first wide field.
constexpr LimitField kFields[] = {ZANTREL_LIMIT_FIELDS(ZANTREL_U32_FIELD, ZANTREL_U64_FIELD)};
#undef ZANTREL_U32_FIELD
#undef ZANTREL_U64_FIELD

WGPULimits UndefinedLimits() {
  // Value-initialisation leaves nextInChain null; the field list does not cover it.
  WGPULimits limits{};
// A zero would count as a limit that was given, so each field gets the marker of its own width
// instead.
#define ZANTREL_U32_UNDEF(f) limits.f = WGPU_LIMIT_U32_UNDEFINED;
#define ZANTREL_U64_UNDEF(f) limits.f = WGPU_LIMIT_U64_UNDEFINED;
  ZANTREL_LIMIT_FIELDS(ZANTREL_U32_UNDEF, ZANTREL_U64_UNDEF)
#undef ZANTREL_U32_UNDEF
#undef ZANTREL_U64_UNDEF
  return limits;
}

zb::Status ReadField(WGPULimits& limits, const LimitField& field, zb::Json value) {
  // Offsets count bytes, so the address is worked out through unsigned char and only then cast to
  // the field's integer type.
  auto* base = reinterpret_cast<unsigned char*>(&limits) + field.offset;
  if (field.wide) {
    TRY_ASSIGN(*reinterpret_cast<uint64_t*>(base), zb::U64FromJson(std::move(value)));
  } else {
    TRY_ASSIGN(*reinterpret_cast<uint32_t*>(base), zb::U32FromJson(std::move(value)));
  }
  return zb::Ok();
}

}  // namespace

zb::Result<WGPULimits> LimitsFromJson(zb::Json value) {
  WGPULimits limits = UndefinedLimits();
  if (value.is_object()) {
    for (const LimitField& field : kFields) {
      auto it = value.find(field.name);
      // Only a missing key is skipped. A key that holds null is found and goes to the integer
      // reader like any other value.
      if (it == value.end()) continue;
      TRY(ReadField(limits, field, std::move(*it)));
    }
    return limits;
  }
  if (value.is_array()) {
    // Checked before the loop because `i` also indexes kFields: 32 elements fill the table
    // exactly, and a 33rd would read past its end. A shorter array leaves the remaining fields
    // undefined.
    if (value.size() > std::size(kFields)) {
      return zb::MakeError(zb::ErrorKind::kInvalidInput,
                           zb::msg::JsonInvalidLength(value.size(), std::size(kFields)));
    }
    for (size_t i = 0; i < value.size(); ++i) {
      TRY(ReadField(limits, kFields[i], std::move(value[i])));
    }
    return limits;
  }
  return zb::MakeError(zb::ErrorKind::kInvalidInput,
                       zb::msg::JsonInvalidType(zb::JsonFoundText(value), "struct WGPULimits"));
}

}  // namespace zantrel_host

/*
 * Turns a limits record into a script object and defines the getters that read it. Both ways of
 * making the object end in the same copy into a fresh record, with Dawn's structure converted
 * first. Each getter is a template instance bound to one field at compile time, so reading a limit
 * needs no lookup by name.
 */
#include "kestrine/limits_object.h"

#include <memory>

#include "kestrine/class_table.h"
#include "kestrine/glue.h"
#include "kestrine/object.h"

namespace kestrine::adapter {
namespace {

// A 32-bit field reads as an integer number (never negative), a 64-bit field as a double.
template <auto kField>
auto Field(Call& /*call*/, GPUSupportedLimits& record) {
  // The return type is deduced from the field, so one template serves both widths. A double holds
  // integers exactly only up to 2^53: a 64-bit limit of 9007199254740993 would read as
  // 9007199254740992.
  return record.limits.*kField;
}

// The field is a template argument and the script name an ordinary one, which lets two names share
// one field.
template <auto kField>
EntryDef LimitGetter(std::string_view name) {
  return Getter<&Field<kField>>(name);
}

}  // namespace

v8::Local<v8::Object> MakeLimitsObject(zrt::Runtime& runtime, const zwebgpu::LimitsRecord& limits) {
  auto record = std::make_unique<GPUSupportedLimits>();
  // The record is copied, so later changes to the caller's limits do not reach the script object.
  record->limits = limits;
  return Wrap(runtime, std::move(record));
}

v8::Local<v8::Object> MakeLimitsObject(zrt::Runtime& runtime, const WGPULimits& limits) {
  // The converted temporary lives until the call ends, which is long enough because the other
  // overload copies it.
  return MakeLimitsObject(runtime, zwebgpu::LimitsFromDawn(limits));
}

}  // namespace kestrine::adapter

namespace kestrine {

const ClassDef& GPUSupportedLimitsClass() {
  using adapter::LimitGetter;
// The `#` operator makes the script name from the field's own spelling, so renaming a field of the
// limits record would also rename the property scripts see.
#define KESTRINE_GETTER(field) LimitGetter<&zwebgpu::LimitsRecord::field>(#field)
// The alias takes the script name and the field apart. With maxStorageBuffersPerShaderStage at 8,
// maxStorageBuffersInVertexStage reads 8 as well.
#define KESTRINE_ALIAS(getter, field) LimitGetter<&zwebgpu::LimitsRecord::field>(#getter)
  // A limit needs its own line in this list to be visible to scripts; adding a field to the record
  // is not enough.
  static const ClassDef kDef{
      ClassId::kGPUSupportedLimits,
      {KESTRINE_GETTER(maxTextureDimension1D),
       KESTRINE_GETTER(maxTextureDimension2D),
       KESTRINE_GETTER(maxTextureDimension3D),
       KESTRINE_GETTER(maxTextureArrayLayers),
       KESTRINE_GETTER(maxBindGroups),
       KESTRINE_GETTER(maxBindGroupsPlusVertexBuffers),
       KESTRINE_GETTER(maxBindingsPerBindGroup),
       KESTRINE_GETTER(maxDynamicUniformBuffersPerPipelineLayout),
       KESTRINE_GETTER(maxDynamicStorageBuffersPerPipelineLayout),
       KESTRINE_GETTER(maxSampledTexturesPerShaderStage),
       KESTRINE_GETTER(maxSamplersPerShaderStage),
       KESTRINE_GETTER(maxStorageBuffersPerShaderStage),
       KESTRINE_ALIAS(maxStorageBuffersInVertexStage, maxStorageBuffersPerShaderStage),
       KESTRINE_ALIAS(maxStorageBuffersInFragmentStage, maxStorageBuffersPerShaderStage),
       KESTRINE_GETTER(maxStorageTexturesPerShaderStage),
       KESTRINE_ALIAS(maxStorageTexturesInVertexStage, maxStorageTexturesPerShaderStage),
       KESTRINE_ALIAS(maxStorageTexturesInFragmentStage, maxStorageTexturesPerShaderStage),
       KESTRINE_GETTER(maxUniformBuffersPerShaderStage),
       KESTRINE_GETTER(maxUniformBufferBindingSize),
       KESTRINE_GETTER(maxStorageBufferBindingSize),
       KESTRINE_GETTER(minUniformBufferOffsetAlignment),
       KESTRINE_GETTER(minStorageBufferOffsetAlignment),
       KESTRINE_GETTER(maxVertexBuffers),
       KESTRINE_GETTER(maxBufferSize),
       KESTRINE_GETTER(maxVertexAttributes),
       KESTRINE_GETTER(maxVertexBufferArrayStride),
       KESTRINE_GETTER(maxInterStageShaderVariables),
       KESTRINE_GETTER(maxColorAttachments),
       KESTRINE_GETTER(maxColorAttachmentBytesPerSample),
       KESTRINE_GETTER(maxComputeWorkgroupStorageSize),
       KESTRINE_GETTER(maxComputeInvocationsPerWorkgroup),
       KESTRINE_GETTER(maxComputeWorkgroupSizeX),
       KESTRINE_GETTER(maxComputeWorkgroupSizeY),
       KESTRINE_GETTER(maxComputeWorkgroupSizeZ),
       KESTRINE_GETTER(maxComputeWorkgroupsPerDimension),
       KESTRINE_GETTER(maxImmediateSize)}};
#undef KESTRINE_GETTER
#undef KESTRINE_ALIAS
  return kDef;
}

}  // namespace kestrine

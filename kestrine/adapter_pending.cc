// Surface blocks of the adapter family: not built yet, so every body reports that it
// is not available. The family's own code replaces this file.
#include "kestrine/class_table.h"
#include "kestrine/pending_entries.h"

namespace kestrine {

// The table is a function-local static: the first call builds it, C++ makes concurrent first calls
// wait for that one build, and later calls return the same object. The returned reference
// therefore stays good until static destruction at exit, and nobody has to free it.
const ClassDef& GPUAdapterInfoClass() {
  static const ClassDef kDef{
      ClassId::kGPUAdapterInfo,
      {pending::Get("vendor"), pending::Get("architecture"), pending::Get("device"), pending::Get("description"),
       pending::Get("subgroupMinSize"), pending::Get("subgroupMaxSize"), pending::Get("isFallbackAdapter")}};
  return kDef;
}

const ClassDef& GPUSupportedFeaturesClass() {
  // Built with Pending directly because this entry is a method and carries the symbol flag; the
  // other two tables hold plain getters, for which pending::Get needs only the name.
  static const ClassDef kDef{ClassId::kGPUSupportedFeatures,
                             {Pending("setlike_set", EntryKind::kMethod, {.symbol = true})}};
  return kDef;
}

const ClassDef& GPUSupportedLimitsClass() {
  // Only names are listed here, no values. The two offset alignments are "min" limits, where a
  // smaller number is the better one, unlike the "max" limits around them; code that compares or
  // validates limits cannot treat the whole list alike.
  static const ClassDef kDef{
      ClassId::kGPUSupportedLimits,
      {pending::Get("maxTextureDimension1D"),
       pending::Get("maxTextureDimension2D"),
       pending::Get("maxTextureDimension3D"),
       pending::Get("maxTextureArrayLayers"),
       pending::Get("maxBindGroups"),
       pending::Get("maxBindGroupsPlusVertexBuffers"),
       pending::Get("maxBindingsPerBindGroup"),
       pending::Get("maxDynamicUniformBuffersPerPipelineLayout"),
       pending::Get("maxDynamicStorageBuffersPerPipelineLayout"),
       pending::Get("maxSampledTexturesPerShaderStage"),
       pending::Get("maxSamplersPerShaderStage"),
       pending::Get("maxStorageBuffersPerShaderStage"),
       pending::Get("maxStorageBuffersInVertexStage"),
       pending::Get("maxStorageBuffersInFragmentStage"),
       pending::Get("maxStorageTexturesPerShaderStage"),
       pending::Get("maxStorageTexturesInVertexStage"),
       pending::Get("maxStorageTexturesInFragmentStage"),
       pending::Get("maxUniformBuffersPerShaderStage"),
       pending::Get("maxUniformBufferBindingSize"),
       pending::Get("maxStorageBufferBindingSize"),
       pending::Get("minUniformBufferOffsetAlignment"),
       pending::Get("minStorageBufferOffsetAlignment"),
       pending::Get("maxVertexBuffers"),
       pending::Get("maxBufferSize"),
       pending::Get("maxVertexAttributes"),
       pending::Get("maxVertexBufferArrayStride"),
       pending::Get("maxInterStageShaderVariables"),
       pending::Get("maxColorAttachments"),
       pending::Get("maxColorAttachmentBytesPerSample"),
       pending::Get("maxComputeWorkgroupStorageSize"),
       pending::Get("maxComputeInvocationsPerWorkgroup"),
       pending::Get("maxComputeWorkgroupSizeX"),
       pending::Get("maxComputeWorkgroupSizeY"),
       pending::Get("maxComputeWorkgroupSizeZ"),
       pending::Get("maxComputeWorkgroupsPerDimension"),
       pending::Get("maxImmediateSize")}};
  return kDef;
}

}  // namespace kestrine

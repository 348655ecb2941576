// The 33 script classes of the binding: their identities, names and constructor kinds, in
// registration order. Every binding object carries the 16-byte tag of its class, and every
// receiver check and reference conversion compares it; a tag names exactly one class.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrine {

// The value of each enumerator is its index in kClasses below and in the table that BindingClasses
// returns; kGPUBuffer is 6, and entry 6 of both is the buffer class. A class added or moved here
// must be added or moved at the same position in both tables, as nothing compares their order with
// this list.
enum class ClassId : uint8_t {
  kGPU,
  kWGSLLanguageFeatures,
  kGPUAdapter,
  kGPUAdapterInfo,
  kGPUBindGroup,
  kGPUBindGroupLayout,
  kGPUBuffer,
  kGPUCommandBuffer,
  kGPUCommandEncoder,
  kGPUComputePassEncoder,
  kGPUComputePipeline,
  kGPUDevice,
  kGPUDeviceLostInfo,
  kGPUPipelineLayout,
  kGPUQuerySet,
  kGPUQueue,
  kGPURenderBundle,
  kGPURenderBundleEncoder,
  kGPURenderPassEncoder,
  kGPURenderPipeline,
  kGPUSampler,
  kGPUCompilationInfo,
  kGPUCompilationMessage,
  kGPUShaderModule,
  kGPUSupportedFeatures,
  kGPUSupportedLimits,
  kGPUTexture,
  kGPUTextureView,
  kGPUExternalTexture,
  kGPUBlas,
  kGPUTlas,
  kUnsafeWindowSurface,
  kGPUCanvasContext,
};

// Kept by hand, equal to the number of enumerators, and used as the size of both class tables. A
// table with more entries than this does not compile. One with fewer does, and its tail is filled
// with empty entries, or with null pointers in the table of blocks, so the count and the rows have
// to change together.
inline constexpr size_t kClassCount = 33;

// What `new C()` does: always throw "Illegal constructor", run the class's own constructor, or
// the engine's default for a function without a body.
enum class ConstructorKind : uint8_t { kIllegal, kReal, kNone };

// Compared as 16 bytes, never interpreted.
struct ClassTypeTag {
  uint64_t low = 0;
  uint64_t high = 0;
  // Equal only if both halves match. It is constexpr so that the static_assert at the end of the
  // header can compare tags during compilation.
  friend constexpr bool operator==(const ClassTypeTag&, const ClassTypeTag&) = default;
};

// The two names are views that do not own their text. The rows below pass string literals, which
// live as long as the program; text with a shorter life would leave the views dangling.
struct ClassInfo {
  std::string_view name;       // the constructor's script name
  std::string_view type_name;  // path of the native record; scripts never see it
  ConstructorKind constructor;
  // Derived from type_name and not from name, so changing the script name keeps the tag, while
  // changing the type name gives the class a new one.
  ClassTypeTag tag;
};

namespace internal {

// Two independent 64-bit FNV-1a hashes of the type name: fixed for the life of the build.
constexpr uint64_t Fnv1a(std::string_view text, uint64_t basis) {
  // The basis is the starting state, so the same text hashed from two bases gives two different
  // values. Empty text returns the basis itself.
  uint64_t hash = basis;
  for (char c : text) {
    // The cast keeps a char with its top bit set from being sign-extended where char is signed,
    // which would flip the upper 56 bits of the hash and make the result depend on the platform.
    hash ^= static_cast<uint8_t>(c);
    // Unsigned multiplication wraps modulo 2^64, which is well defined and is what the hash relies
    // on.
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

constexpr ClassInfo Info(std::string_view name, std::string_view type_name,
                         ConstructorKind constructor) {
  // Both halves of the tag hash the same text. The second basis is the first with its two 32-bit
  // halves swapped.
  return {name, type_name, constructor,
          {Fnv1a(type_name, 0xcbf29ce484222325ULL), Fnv1a(type_name, 0x84222325cbf29ce4ULL)}};
}

}  // namespace internal

// Rows follow the order of ClassId. Three classes are kNone (GPUCompilationInfo,
// GPUCompilationMessage and GPUExternalTexture), UnsafeWindowSurface alone is kReal, and the other
// 29 are kIllegal. The tests spell out the 29 by hand, so changing a kind here means changing them
// as well.
inline constexpr std::array<ClassInfo, kClassCount> kClasses = {{
    internal::Info("GPU", "kestrine::GPU", ConstructorKind::kIllegal),
    internal::Info("WGSLLanguageFeatures", "kestrine::WGSLLanguageFeatures",
                   ConstructorKind::kIllegal),
    internal::Info("GPUAdapter", "kestrine::adapter::GPUAdapter", ConstructorKind::kIllegal),
    internal::Info("GPUAdapterInfo", "kestrine::adapter::GPUAdapterInfo",
                   ConstructorKind::kIllegal),
    internal::Info("GPUBindGroup", "kestrine::bind_group::GPUBindGroup",
                   ConstructorKind::kIllegal),
    internal::Info("GPUBindGroupLayout", "kestrine::bind_group_layout::GPUBindGroupLayout",
                   ConstructorKind::kIllegal),
    internal::Info("GPUBuffer", "kestrine::buffer::GPUBuffer", ConstructorKind::kIllegal),
    internal::Info("GPUCommandBuffer", "kestrine::command_buffer::GPUCommandBuffer",
                   ConstructorKind::kIllegal),
    internal::Info("GPUCommandEncoder", "kestrine::command_encoder::GPUCommandEncoder",
                   ConstructorKind::kIllegal),
    internal::Info("GPUComputePassEncoder", "kestrine::compute_pass::GPUComputePassEncoder",
                   ConstructorKind::kIllegal),
    internal::Info("GPUComputePipeline", "kestrine::compute_pipeline::GPUComputePipeline",
                   ConstructorKind::kIllegal),
    internal::Info("GPUDevice", "kestrine::device::GPUDevice", ConstructorKind::kIllegal),
    internal::Info("GPUDeviceLostInfo", "kestrine::device::GPUDeviceLostInfo",
                   ConstructorKind::kIllegal),
    internal::Info("GPUPipelineLayout", "kestrine::pipeline_layout::GPUPipelineLayout",
                   ConstructorKind::kIllegal),
    internal::Info("GPUQuerySet", "kestrine::query_set::GPUQuerySet", ConstructorKind::kIllegal),
    internal::Info("GPUQueue", "kestrine::queue::GPUQueue", ConstructorKind::kIllegal),
    internal::Info("GPURenderBundle", "kestrine::render_bundle::GPURenderBundle",
                   ConstructorKind::kIllegal),
    internal::Info("GPURenderBundleEncoder", "kestrine::render_bundle::GPURenderBundleEncoder",
                   ConstructorKind::kIllegal),
    internal::Info("GPURenderPassEncoder", "kestrine::render_pass::GPURenderPassEncoder",
                   ConstructorKind::kIllegal),
    internal::Info("GPURenderPipeline", "kestrine::render_pipeline::GPURenderPipeline",
                   ConstructorKind::kIllegal),
    internal::Info("GPUSampler", "kestrine::sampler::GPUSampler", ConstructorKind::kIllegal),
    internal::Info("GPUCompilationInfo", "kestrine::shader::GPUCompilationInfo",
                   ConstructorKind::kNone),
    internal::Info("GPUCompilationMessage", "kestrine::shader::GPUCompilationMessage",
                   ConstructorKind::kNone),
    internal::Info("GPUShaderModule", "kestrine::shader::GPUShaderModule",
                   ConstructorKind::kIllegal),
    internal::Info("GPUSupportedFeatures", "kestrine::adapter::GPUSupportedFeatures",
                   ConstructorKind::kIllegal),
    internal::Info("GPUSupportedLimits", "kestrine::adapter::GPUSupportedLimits",
                   ConstructorKind::kIllegal),
    internal::Info("GPUTexture", "kestrine::texture::GPUTexture", ConstructorKind::kIllegal),
    internal::Info("GPUTextureView", "kestrine::texture::GPUTextureView",
                   ConstructorKind::kIllegal),
    internal::Info("GPUExternalTexture", "kestrine::texture::GPUExternalTexture",
                   ConstructorKind::kNone),
    internal::Info("GPUBlas", "kestrine::ray_tracing::GPUBlas", ConstructorKind::kIllegal),
    internal::Info("GPUTlas", "kestrine::ray_tracing::GPUTlas", ConstructorKind::kIllegal),
    internal::Info("UnsafeWindowSurface", "kestrine::byow::UnsafeWindowSurface",
                   ConstructorKind::kReal),
    internal::Info("GPUCanvasContext", "kestrine::surface::GPUCanvasContext",
                   ConstructorKind::kIllegal),
}};

// There is no range check, so the id has to be one of the enumerators; a number cast to ClassId
// must be below kClassCount first.
constexpr const ClassInfo& InfoOf(ClassId id) { return kClasses[static_cast<size_t>(id)]; }

namespace internal {
// Compares every pair once by starting the inner loop after the outer index, which also keeps an
// entry from being compared with itself. For 33 classes that is 33 * 32 / 2 = 528 comparisons.
constexpr bool TagsAreDistinct() {
  for (size_t i = 0; i < kClassCount; ++i) {
    for (size_t j = i + 1; j < kClassCount; ++j) {
      if (kClasses[i].tag == kClasses[j].tag) return false;
    }
  }
  return true;
}
}  // namespace internal
// Equal type names always give equal tags, so a row copied without changing its type name stops
// the build here.
static_assert(internal::TagsAreDistinct(), "two classes share a type tag");

}  // namespace kestrine

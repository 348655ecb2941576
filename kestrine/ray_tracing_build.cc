/*
 * Turns the converted arguments of an acceleration-structure build into plain structures a back
 * end can read, then runs the build. BuildAccelerationStructures resolves the TLAS references to
 * records and calls RunBuild, which computes sizes, borrows instance slots, assembles both input
 * lists and hands them over. The assembled structures own little: geometries point at sizes and
 * instances point at transforms inside the slots. So sizes and borrows must exist before anything
 * is collected from them and must outlive the back-end call.
 */
#include "kestrine/ray_tracing_build.h"

#include <utility>

#include "kestrine/buffer.h"
#include "kestrine/error_scope.h"
#include "kestrine/object.h"
#include "kestrine/webidl_primitives.h"
#include "kestrine/webidl_refs.h"
#include "kestrine/worker.h"

namespace kestrine::ray_tracing {
namespace {

WGPUBuffer BufferOf(ObjectRef ref) { return RecordOf<buffer::GPUBuffer>(ref).raw(); }

// An absent optional reference becomes a null buffer, so absence is passed on and not treated as
// an error.
WGPUBuffer BufferOf(const std::optional<ObjectRef>& ref) {
  return ref ? BufferOf(*ref) : nullptr;
}

BlasTriangleGeometry MapBlasTriangleGeometry(const GPUBlasTriangleGeometry& geometry,
                                             const BlasGeometrySize& size) {
  BlasTriangleGeometry mapped;
  // Keeps an address, not a copy: the vector holding `size` must not grow or die while the mapped
  // geometry is in use.
  mapped.size = &size;
  mapped.vertex_buffer = BufferOf(geometry.vertexBuffer);
  mapped.index_buffer = BufferOf(geometry.indexBuffer);
  mapped.transform_buffer = BufferOf(geometry.transformBuffer);
  mapped.first_vertex = geometry.firstVertex;
  mapped.vertex_stride = geometry.vertexStride;
  // Unset only when both members are absent. An index buffer alone gives 0, and firstIndex 5
  // without a buffer still gives 5, leaving the mismatch visible to the back end.
  if (geometry.indexBuffer || geometry.firstIndex) {
    mapped.first_index = geometry.firstIndex.value_or(0);
  }
  if (geometry.transformBuffer || geometry.transformBufferOffset) {
    mapped.transform_buffer_offset = geometry.transformBufferOffset.value_or(0);
  }
  return mapped;
}

std::optional<TlasInstance> MapTlasInstance(const TlasInstanceSlot& slot) {
  if (!slot.blas) return std::nullopt;
  // The transform is passed by address into the slot, so the result is valid only while the slot
  // list is borrowed.
  return TlasInstance{slot.blas->id(), &slot.transform, slot.custom_data, slot.mask};
}

}  // namespace

std::vector<BlasGeometrySize> VecFromBlasTriangleGeometries(const GPUBlasBuildEntry& entry) {
  const std::vector<BlasGeometrySize>& own = RecordOf<GPUBlas>(entry.blas).sizes;
  std::vector<BlasGeometrySize> sizes(entry.geometries.size());
  for (size_t i = 0; i < entry.geometries.size(); ++i) {
    const GPUBlasTriangleGeometry& geometry = entry.geometries[i];
    BlasGeometrySize& size = sizes[i];
    if (i < own.size()) {
      // Copied before the counts are overridden, so a build never changes the sizes recorded on
      // the BLAS. With a recorded vertex count of 3 and a build count of 9, this build gets 9 and
      // the record still says 3.
      size = own[i];
      if (geometry.vertexCount) size.vertex_count = *geometry.vertexCount;
      // Guarded so that an absent count keeps the BLAS's own; assigning it directly would erase
      // that value.
      if (geometry.indexCount) size.index_count = geometry.indexCount;
    } else {
      size.vertex_format = WGPUVertexFormat_Float32x3;
      size.vertex_count = geometry.vertexCount.value_or(0);
      size.index_count = geometry.indexCount;
    }
  }
  return sizes;
}

std::vector<BlasTriangleGeometry> CollectBlasGeometries(const GPUBlasBuildEntry& entry,
                                                        std::span<const BlasGeometrySize> sizes) {
  std::vector<BlasTriangleGeometry> geometries;
  geometries.reserve(entry.geometries.size());
  for (size_t i = 0; i < entry.geometries.size() && i < sizes.size(); ++i) {
    geometries.push_back(MapBlasTriangleGeometry(entry.geometries[i], sizes[i]));
  }
  return geometries;
}

std::vector<BlasBuildEntry> CollectBlasEntries(
    std::span<const GPUBlasBuildEntry> entries,
    std::span<const std::vector<BlasGeometrySize>> sizes) {
  std::vector<BlasBuildEntry> out;
  out.reserve(entries.size());
  // `sizes` is indexed without a check and must have at least one element per entry. RunBuild
  // fills it from the same entries.
  for (size_t i = 0; i < entries.size(); ++i) {
    out.push_back({RecordOf<GPUBlas>(entries[i].blas).handle->id(),
                   CollectBlasGeometries(entries[i], sizes[i])});
  }
  return out;
}

std::vector<InstanceSlots::Read> BorrowTlasInstanceLists(std::span<const GPUTlas* const> tlases) {
  std::vector<InstanceSlots::Read> borrows;
  borrows.reserve(tlases.size());
  // A TLAS listed twice is borrowed twice at the same time, which works because these are shared
  // read borrows.
  for (const GPUTlas* tlas : tlases) borrows.emplace_back(tlas->slots);
  return borrows;
}

std::vector<std::optional<TlasInstance>> CollectTlasInstances(
    std::span<const TlasInstanceSlot> slots, uint32_t used) {
  // Starts with `used` empty entries, so a slot that is not filled still holds its position and
  // later instances keep their index.
  std::vector<std::optional<TlasInstance>> instances(used);
  // The storage reaches at least the highest slot filled, so every slot below `used` past it is
  // empty (it never is, but the rule holds either way).
  for (size_t i = 0; i < instances.size() && i < slots.size(); ++i) {
    instances[i] = MapTlasInstance(slots[i]);
  }
  return instances;
}

std::vector<TlasPackage> CollectTlasPackages(std::span<const GPUTlas* const> tlases,
                                             std::span<const InstanceSlots::Read> borrows) {
  std::vector<TlasPackage> packages;
  packages.reserve(tlases.size());
  for (size_t i = 0; i < tlases.size(); ++i) {
    const GPUTlas& tlas = *tlases[i];
    packages.push_back(
        {tlas.id, CollectTlasInstances(borrows[i].slots(), tlas.used), tlas.used});
  }
  return packages;
}

std::optional<std::string> RunBuild(RayTracingBackend& backend, WGPUCommandEncoder encoder,
                                    std::span<const GPUBlasBuildEntry> entries,
                                    std::span<const GPUTlas* const> tlases) {
  // Declared first and so destroyed last: the geometries in `blas` point into these vectors. It is
  // complete before the first address is taken.
  std::vector<std::vector<BlasGeometrySize>> sizes;
  sizes.reserve(entries.size());
  for (const GPUBlasBuildEntry& entry : entries) {
    sizes.push_back(VecFromBlasTriangleGeometries(entry));
  }
  // Held until the back end returns: no slot edit may run while it reads the instances.
  const std::vector<InstanceSlots::Read> borrows = BorrowTlasInstanceLists(tlases);
  const std::vector<BlasBuildEntry> blas = CollectBlasEntries(entries, sizes);
  const std::vector<TlasPackage> packages = CollectTlasPackages(tlases, borrows);
  // Empty lists are passed on too; there is no early return for a build with nothing in it.
  return backend.Build(encoder, blas, packages);
}

}  // namespace kestrine::ray_tracing

namespace kestrine {

Converted<std::vector<GPUBlasBuildEntry>> ConvertBlasBuildEntries(ConvScope& scope,
                                                                  v8::Local<v8::Value> value,
                                                                  Prefix prefix,
                                                                  const ErrorContext& context) {
  return ConvertSequence<GPUBlasBuildEntry, &ConvertGPUBlasBuildEntry>(scope, value, prefix,
                                                                       context);
}

Converted<std::vector<ObjectRef>> ConvertTlasList(ConvScope& scope, v8::Local<v8::Value> value,
                                                  Prefix prefix, const ErrorContext& context) {
  return ConvertSequence<ObjectRef, &ConvertRef<ClassId::kGPUTlas>>(scope, value, prefix,
                                                                    context);
}

void BuildAccelerationStructures(zrt::Runtime& runtime, DeviceWorker& worker,
                                 WGPUCommandEncoder encoder,
                                 std::vector<GPUBlasBuildEntry> blas,
                                 std::vector<ObjectRef> tlas) {
  std::vector<const ray_tracing::GPUTlas*> tlases;
  tlases.reserve(tlas.size());
  for (ObjectRef ref : tlas) tlases.push_back(&RecordOf<ray_tracing::GPUTlas>(ref));
  std::optional<std::string> refusal =
      ray_tracing::RunBuild(*ray_tracing::BackendOf(runtime), encoder, blas, tlases);
  // A refusal goes to the worker as a validation error instead of being thrown to the caller;
  // without one, nothing is reported.
  if (refusal) worker.ReportInOrder(GPUError::Validation(FormatErrorChain(*refusal)));
}

}  // namespace kestrine

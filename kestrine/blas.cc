// GPUBlas: the device's createBlas and the mapping of its geometry sizes.
#include <memory>
#include <optional>
#include <utility>

#include "kestrine/class_table.h"
#include "kestrine/device.h"
#include "kestrine/device_entries.h"
#include "kestrine/error_sink_capture.h"
#include "kestrine/glue.h"
#include "kestrine/pipeline_descriptor.h"
#include "kestrine/ray_tracing.h"
#include "kestrine/ray_tracing_messages.h"

namespace kestrine::ray_tracing {
namespace {

constexpr uint32_t kLastGeometryFlags = 3;  // OPAQUE | NO_DUPLICATE_ANY_HIT_INVOCATION
// Exclusive bound: descriptor flags up to 0x7f pass, 0x80 and above are refused.
constexpr uint32_t kFirstInvalidFlag = 0x80;

// Gives nothing when the flags go past the last known bit: 3 is mapped, 4 is not. The caller turns
// that into the error.
std::optional<BlasGeometrySize> MapBlasGeometrySize(const GPUBlasGeometrySizeDescriptor& size) {
  if (size.flags > kLastGeometryFlags) return std::nullopt;
  BlasGeometrySize mapped;
  mapped.vertex_format = VertexFormatToCore(size.vertexFormat);
  mapped.vertex_count = size.maxVertexCount;
  // Without an index format the mapped one keeps its default, while the index count is copied
  // either way.
  if (size.indexFormat) mapped.index_format = IndexFormatToCore(*size.indexFormat);
  mapped.index_count = size.maxIndexCount;
  // Cannot lose bits, since the check above limits the value to 3.
  mapped.flags = static_cast<uint8_t>(size.flags);
  return mapped;
}

// The geometry sizes are mapped (and their flags checked) before the descriptor's own flags.
Outcome<std::unique_ptr<GPUBlas>> CreateBlas(Call& call, device::GPUDevice& device,
                                             GPUBlasDescriptor descriptor) {
  auto sizes = CollectBlasGeometrySizes(descriptor.geometries);
  if (!sizes.ok()) return std::move(sizes.error());
  if (descriptor.flags >= kFirstInvalidFlag) {
    return zrt::OpError::Type(std::string(msg::kInvalidAccelerationStructureFlags));
  }
  auto blas = std::make_unique<GPUBlas>();
  // Moved into the object before the backend call, which reads the sizes from there.
  blas->sizes = std::move(sizes.value());
  std::shared_ptr<RayTracingBackend> backend = BackendOf(call.runtime());
  // The label is still needed here, so it is moved out of the descriptor only afterwards.
  Created created = backend->CreateBlas({.device = device.raw(),
                                         .label = descriptor.label,
                                         .flags = descriptor.flags,
                                         .update_mode = descriptor.updateMode,
                                         .sizes = blas->sizes});
  std::optional<ImplError> error;
  if (created.error) error = ImplError{WGPUErrorType_Validation, std::move(*created.error)};
  // A backend error is reported to the device and not returned, so the script still receives a
  // GPUBlas, with a handle built from the id the backend gave.
  ReportInline(*device.worker, InlineOp::kCreateBlas, std::move(error));
  blas->label = std::move(descriptor.label);
  blas->handle = std::make_shared<BlasHandle>(device.instance, std::move(backend), created.id);
  return blas;
}

}  // namespace

// Stops at the first geometry with bad flags and returns no partial list; an empty span gives an
// empty vector.
Outcome<std::vector<BlasGeometrySize>> CollectBlasGeometrySizes(
    std::span<const GPUBlasGeometrySizeDescriptor> sizes) {
  std::vector<BlasGeometrySize> mapped;
  mapped.reserve(sizes.size());
  for (const GPUBlasGeometrySizeDescriptor& size : sizes) {
    std::optional<BlasGeometrySize> one = MapBlasGeometrySize(size);
    if (!one) return zrt::OpError::Type(std::string(msg::kInvalidGeometryFlags));
    mapped.push_back(*one);
  }
  return mapped;
}

}  // namespace kestrine::ray_tracing

namespace kestrine {

// The definition is built on the first call, and later calls return the same object.
const ClassDef& GPUBlasClass() {
  // No label setter: a BLAS's label is read-only.
  static const ClassDef kDef{ClassId::kGPUBlas, {LabelGetter<ray_tracing::GPUBlas>()}};
  return kDef;
}

// The converter turns the script's argument into the descriptor that CreateBlas takes by value and
// may therefore move from.
EntryDef CreateBlasEntry() {
  return Method<&ray_tracing::CreateBlas, Arg<&ConvertGPUBlasDescriptor>>("createBlas",
                                                                         {.required = 1});
}

}  // namespace kestrine

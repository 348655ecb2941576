// The seam between the binding's acceleration structures and whatever builds them.
//
// Bottom- and top-level acceleration structures (`GPUBlas`, `GPUTlas`) are the binding's own
// records; everything that needs a GPU goes through one `RayTracingBackend`: creation, the drop
// of a structure, a build recorded on a command encoder, and a binding in a bind group (layout).
// This build's WebGPU library has no acceleration structures, so its back end refuses all of it
// with one validation error ("acceleration structures are not supported by this build"), which
// the binding reports in order through the device's error sink like any creation or recording
// error. Tests put a back end of their own behind the seam to see what reaches it.
//
// The back end of a runtime is chosen once per runtime (`UseBackend`, tests only) and defaults
// to the WebGPU library's. Records keep the back end that made them, so their drops reach it.
//
// The other families call the functions at the end of this file: the command encoder for
// `buildAccelerationStructures`, the bind-group and bind-group-layout creations for entries that
// bind an acceleration structure.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrine/error_sink_capture.h"
#include "kestrine/object.h"
#include "kestrine/ray_tracing_gen.h"
#include "kestrine/webidl_error.h"
#include "kestrine/webidl_scope.h"
#include "platform/gpu/webgpu_gen.h"

namespace zrt {
class Runtime;
}

namespace kestrine {

class DeviceWorker;

namespace ray_tracing {

struct GPUTlas;

// The back end's name of an acceleration structure; 0 names none (a refused creation).
using AccelerationStructureId = uint64_t;

// An instance's 3x4 row-major transform, handed over as the script gave its bytes.
using Transform = std::array<float, 12>;

// The size of one triangle geometry of a BLAS, in the implementation's formats.
struct BlasGeometrySize {
  WGPUVertexFormat vertex_format = WGPUVertexFormat_Float32x3;
  uint32_t vertex_count = 0;
  std::optional<WGPUIndexFormat> index_format;
  std::optional<uint32_t> index_count;
  uint8_t flags = 0;  // GPUAccelerationStructureGeometryFlags, 0 to 3

  bool operator==(const BlasGeometrySize&) const = default;
};

struct BlasCreateDesc {
  WGPUDevice device = nullptr;
  std::string_view label;  // empty: no label
  uint32_t flags = 0;
  GPUAccelerationStructureUpdateMode update_mode = GPUAccelerationStructureUpdateMode::kBuild;
  std::span<const BlasGeometrySize> sizes;
};

struct TlasCreateDesc {
  WGPUDevice device = nullptr;
  std::string_view label;  // empty: no label
  uint32_t max_instances = 0;
  uint32_t flags = 0;
  GPUAccelerationStructureUpdateMode update_mode = GPUAccelerationStructureUpdateMode::kBuild;
};

// A creation's result: the new structure, or the refusal (and then id 0) that the binding
// reports as the creation's validation error.
struct Created {
  AccelerationStructureId id = 0;
  std::optional<std::string> error;
};

// One geometry of a BLAS build. Null buffers are absent ones.
struct BlasTriangleGeometry {
  const BlasGeometrySize* size = nullptr;  // the size this build uses (see the build's rule)
  WGPUBuffer vertex_buffer = nullptr;
  WGPUBuffer index_buffer = nullptr;
  WGPUBuffer transform_buffer = nullptr;
  uint32_t first_vertex = 0;
  uint64_t vertex_stride = 12;
  std::optional<uint32_t> first_index;
  std::optional<uint64_t> transform_buffer_offset;
};

struct BlasBuildEntry {
  AccelerationStructureId blas = 0;
  std::vector<BlasTriangleGeometry> geometries;
};

struct TlasInstance {
  AccelerationStructureId blas = 0;
  const Transform* transform = nullptr;  // the slot's own, valid for the build call
  uint32_t custom_data = 0;
  uint8_t mask = 0;
};

// One TLAS of a build: an entry per slot below the TLAS's used count, an empty slot as an empty
// entry, so that entry i is slot i.
struct TlasPackage {
  AccelerationStructureId tlas = 0;
  std::vector<std::optional<TlasInstance>> instances;
  uint32_t lowest_unmodified = 0;  // the used count again
};

// A binding of an acceleration structure: a bind group entry whose resource is a TLAS (`tlas`
// set), or a bind-group-layout entry with `accelerationStructure` (`tlas` absent).
struct BindingRequest {
  std::optional<AccelerationStructureId> tlas;
  bool vertex_return = false;
};

class RayTracingBackend {
 public:
  virtual ~RayTracingBackend() = default;

  virtual Created CreateBlas(const BlasCreateDesc& desc) = 0;
  virtual Created CreateTlas(const TlasCreateDesc& desc) = 0;
  // The last reference to the structure is gone. Ids of refused creations come here too.
  virtual void DropBlas(AccelerationStructureId id) = 0;
  virtual void DropTlas(AccelerationStructureId id) = 0;
  // Records the builds on `encoder`; everything given is valid only for the call. Returns the
  // refusal to report, if any.
  virtual std::optional<std::string> Build(WGPUCommandEncoder encoder,
                                           std::span<const BlasBuildEntry> blas,
                                           std::span<const TlasPackage> tlas) = 0;
  // Whether the binding can be made; the refusal to report, if any.
  virtual std::optional<std::string> Bind(const BindingRequest& request) = 0;
};

// The WebGPU library's back end: refuses every creation, build and binding.
std::shared_ptr<RayTracingBackend> LibraryBackend();

// The back end of `runtime`'s acceleration structures.
std::shared_ptr<RayTracingBackend> BackendOf(zrt::Runtime& runtime);
// Puts `backend` behind the seam for the structures `runtime` makes from now on (tests).
void UseBackend(zrt::Runtime& runtime, std::shared_ptr<RayTracingBackend> backend);

}  // namespace ray_tracing

// ---- For the other families ----------------------------------------------------------------

// The arguments of `GPUCommandEncoder.buildAccelerationStructures`: a sequence of
// `GPUBlasBuildEntry` ("Argument 0") and a sequence of `GPUTlas` ("Argument 1").
Converted<std::vector<GPUBlasBuildEntry>> ConvertBlasBuildEntries(ConvScope& scope,
                                                                  v8::Local<v8::Value> value,
                                                                  Prefix prefix,
                                                                  const ErrorContext& context);
Converted<std::vector<ObjectRef>> ConvertTlasList(ConvScope& scope, v8::Local<v8::Value> value,
                                                  Prefix prefix, const ErrorContext& context);

// The body of `buildAccelerationStructures` once the encoder's own state allows the build: hands
// the BLAS entries and the instance slots of the listed TLASes to the back end's build on
// `encoder`, and reports its refusal (a validation error) in order on `worker`. A TLAS listed
// twice is handed over twice. The references in `tlas` must be valid for the call.
void BuildAccelerationStructures(zrt::Runtime& runtime, DeviceWorker& worker,
                                 WGPUCommandEncoder encoder,
                                 std::vector<GPUBlasBuildEntry> blas,
                                 std::vector<ObjectRef> tlas);

// A bind group entry whose resource is `tlas`: none when the back end can bind it (the entry
// then binds the TLAS's id), else the error to report as the bind group's creation error.
std::optional<ImplError> TlasBindingError(zrt::Runtime& runtime, const ray_tracing::GPUTlas& tlas);
// A bind-group-layout entry with `accelerationStructure`: the same for the layout's creation.
std::optional<ImplError> AccelerationStructureLayoutError(zrt::Runtime& runtime,
                                                          bool vertex_return);

}  // namespace kestrine

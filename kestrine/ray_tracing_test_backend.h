// A back end for tests behind the ray-tracing seam: it accepts everything, numbers the
// structures it creates from 1, and records every call with copies of what it was given, so
// that tests see the assembled build inputs as the back end receives them.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>

#include "kestrine/ray_tracing_backend.h"

namespace kestrine::ray_tracing::testing {

class RecordingBackend final : public RayTracingBackend {
 public:
  Created CreateBlas(const BlasCreateDesc& desc) override;
  Created CreateTlas(const TlasCreateDesc& desc) override;
  void DropBlas(AccelerationStructureId id) override;
  void DropTlas(AccelerationStructureId id) override;
  std::optional<std::string> Build(WGPUCommandEncoder encoder,
                                   std::span<const BlasBuildEntry> blas,
                                   std::span<const TlasPackage> tlas) override;
  std::optional<std::string> Bind(const BindingRequest& request) override;

  // Buffers are shown by these names (others as "?").
  void NameBuffer(WGPUBuffer buffer, std::string name) { buffer_names_[buffer] = std::move(name); }

  // The calls since the last Take, oldest first, each an object with an "op" member:
  //   {"op":"createBlas","id","label","flags","updateMode","sizes":[size...]}
  //   {"op":"createTlas","id","label","maxInstances","flags","updateMode"}
  //   {"op":"dropBlas","id"} {"op":"dropTlas","id"}
  //   {"op":"build","blas":[{"id","geometries":[...]}],
  //    "tlas":[{"id","instances":[null | {"blas","transform","customData","mask"}],"lowest"}]}
  //   {"op":"bind","tlas"} (a bind group entry) {"op":"bind","vertexReturn"} (a layout entry)
  // A size is {"vertexFormat","vertexCount","flags"} with "indexFormat" and "indexCount" when
  // present; formats by their WebGPU names.
  nlohmann::ordered_json Take();

 private:
  nlohmann::ordered_json Size(const BlasGeometrySize& size) const;
  nlohmann::ordered_json Buffer(WGPUBuffer buffer) const;

  AccelerationStructureId next_id_ = 1;
  nlohmann::ordered_json calls_ = nlohmann::ordered_json::array();
  std::map<WGPUBuffer, std::string> buffer_names_;
};

}  // namespace kestrine::ray_tracing::testing

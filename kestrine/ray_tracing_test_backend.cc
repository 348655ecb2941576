/*
 * Flattens each back-end call into one JSON object and appends it to a shared log, which Take
 * hands out and empties. Both kinds of structure draw their ids from one counter, so a later
 * build, bind or drop can be matched to its creation by number alone. Buffers are shown through a
 * name table that has to be filled before the build that uses them. The JSON type keeps members in
 * insertion order, so reordering the statements here changes the dumped text that tests compare.
 */
#include "kestrine/ray_tracing_test_backend.h"

#include <utility>

#include "kestrine/pipeline_descriptor.h"
#include "kestrine/pipelines_gen.h"

namespace kestrine::ray_tracing::testing {
namespace {

using Json = nlohmann::ordered_json;

// Inverts VertexFormatToCore by trying the values from 0 up to the count until one maps to
// `format`. A format that none maps to gives "?" instead of failing.
std::string VertexFormatName(WGPUVertexFormat format) {
  for (size_t i = 0; i < kGPUVertexFormatCount; ++i) {
    const auto named = static_cast<GPUVertexFormat>(i);
    if (VertexFormatToCore(named) == format) return std::string(NameOf(named));
  }
  return "?";
}

std::string IndexFormatName(WGPUIndexFormat format) {
  for (size_t i = 0; i < kGPUIndexFormatCount; ++i) {
    const auto named = static_cast<GPUIndexFormat>(i);
    if (IndexFormatToCore(named) == format) return std::string(NameOf(named));
  }
  return "?";
}

}  // namespace

Json RecordingBackend::Size(const BlasGeometrySize& size) const {
  Json out = {{"vertexFormat", VertexFormatName(size.vertex_format)},
              {"vertexCount", size.vertex_count}};
  // Optional members are left out when absent, not written as null. The test is for presence, so
  // an index count of 0 still appears as "indexCount":0.
  if (size.index_format) out["indexFormat"] = IndexFormatName(*size.index_format);
  if (size.index_count) out["indexCount"] = *size.index_count;
  out["flags"] = size.flags;
  return out;
}

// Uses find, not operator[], so an unknown buffer adds no entry. The name is read at the time of
// the build; naming the buffer later does not change calls already logged.
Json RecordingBackend::Buffer(WGPUBuffer buffer) const {
  auto it = buffer_names_.find(buffer);
  return it != buffer_names_.end() ? it->second : "?";
}

Created RecordingBackend::CreateBlas(const BlasCreateDesc& desc) {
  Json sizes = Json::array();
  for (const BlasGeometrySize& size : desc.sizes) sizes.push_back(Size(size));
  // On a fresh back end, createBlas followed by createTlas gives ids 1 and 2, not 1 and 1.
  const AccelerationStructureId id = next_id_++;
  calls_.push_back({{"op", "createBlas"},
                    {"id", id},
                    {"label", desc.label},
                    {"flags", desc.flags},
                    {"updateMode", NameOf(desc.update_mode)},
                    {"sizes", std::move(sizes)}});
  return {id, std::nullopt};
}

Created RecordingBackend::CreateTlas(const TlasCreateDesc& desc) {
  const AccelerationStructureId id = next_id_++;
  calls_.push_back({{"op", "createTlas"},
                    {"id", id},
                    {"label", desc.label},
                    {"maxInstances", desc.max_instances},
                    {"flags", desc.flags},
                    {"updateMode", NameOf(desc.update_mode)}});
  return {id, std::nullopt};
}

// Only logs: the id is not checked and never handed out again, so a repeated drop shows up as a
// second entry.
void RecordingBackend::DropBlas(AccelerationStructureId id) {
  calls_.push_back({{"op", "dropBlas"}, {"id", id}});
}

void RecordingBackend::DropTlas(AccelerationStructureId id) {
  calls_.push_back({{"op", "dropTlas"}, {"id", id}});
}

std::optional<std::string> RecordingBackend::Build(WGPUCommandEncoder /*encoder*/,
                                                   std::span<const BlasBuildEntry> blas,
                                                   std::span<const TlasPackage> tlas) {
  Json entries = Json::array();
  for (const BlasBuildEntry& entry : blas) {
    Json geometries = Json::array();
    for (const BlasTriangleGeometry& geometry : entry.geometries) {
      // `size` is dereferenced unchecked, so a geometry must carry one. A null index or transform
      // buffer is omitted below, while an unnamed one still shows as "?".
      Json g = {{"size", Size(*geometry.size)}, {"vertexBuffer", Buffer(geometry.vertex_buffer)}};
      if (geometry.index_buffer != nullptr) g["indexBuffer"] = Buffer(geometry.index_buffer);
      if (geometry.transform_buffer != nullptr) {
        g["transformBuffer"] = Buffer(geometry.transform_buffer);
      }
      g["firstVertex"] = geometry.first_vertex;
      g["vertexStride"] = geometry.vertex_stride;
      if (geometry.first_index) g["firstIndex"] = *geometry.first_index;
      if (geometry.transform_buffer_offset) {
        g["transformBufferOffset"] = *geometry.transform_buffer_offset;
      }
      geometries.push_back(std::move(g));
    }
    entries.push_back({{"id", entry.blas}, {"geometries", std::move(geometries)}});
  }
  Json packages = Json::array();
  for (const TlasPackage& package : tlas) {
    Json instances = Json::array();
    for (const std::optional<TlasInstance>& instance : package.instances) {
      // An empty slot becomes null to keep positions equal to slot numbers: A, empty, B is logged
      // as [A, null, B], with B still at index 2.
      if (!instance) {
        instances.push_back(nullptr);
        continue;
      }
      instances.push_back({{"blas", instance->blas},
                           {"transform", *instance->transform},
                           {"customData", instance->custom_data},
                           {"mask", instance->mask}});
    }
    packages.push_back({{"id", package.tlas},
                        {"instances", std::move(instances)},
                        {"lowest", package.lowest_unmodified}});
  }
  calls_.push_back({{"op", "build"}, {"blas", std::move(entries)}, {"tlas", std::move(packages)}});
  return std::nullopt;
}

std::optional<std::string> RecordingBackend::Bind(const BindingRequest& request) {
  // A request with a TLAS is logged by its id alone and its vertex_return is ignored; without one,
  // vertexReturn is written even when false.
  if (request.tlas) {
    calls_.push_back({{"op", "bind"}, {"tlas", *request.tlas}});
  } else {
    calls_.push_back({{"op", "bind"}, {"vertexReturn", request.vertex_return}});
  }
  return std::nullopt;
}

// The log is replaced by an empty array, not left null, so a second Take with no calls between
// dumps as "[]". Ids and buffer names carry on across takes.
Json RecordingBackend::Take() { return std::exchange(calls_, Json::array()); }

}  // namespace kestrine::ray_tracing::testing

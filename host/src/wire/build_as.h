// BUILD_AS: the acceleration-structure builds a command encoder records. The record is read and
// every id resolved first (`ReadAsBuild`); only a build that passed all of it reaches the runner,
// so a failed record leaves nothing on the encoder.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/gpu/handle.h"
#include "webgpu/pipelines_gen.h"

namespace zantrel_host::wire {

// One triangle geometry of a BLAS entry, its sizes filled in from the BLAS's size descriptors
// where the page gave none.
struct AsGeometry {
  WGPUBuffer vertex_buffer = nullptr;
  uint32_t first_vertex = 0;
  uint32_t vertex_stride = 0;
  zwebgpu::GPUVertexFormat vertex_format = zwebgpu::GPUVertexFormat::kFloat32x3;
  uint32_t vertex_count = 0;
  WGPUBuffer index_buffer = nullptr;
  std::optional<WGPUIndexFormat> index_format;
  std::optional<uint32_t> index_count;
  std::optional<uint32_t> first_index;
  WGPUBuffer transform_buffer = nullptr;
  std::optional<uint32_t> transform_offset;
  uint32_t flags = 0;
};

struct AsBlasEntry {
  uint32_t id = 0;
  std::vector<AsGeometry> geometries;
};

struct AsInstance {
  uint32_t blas = 0;  // client id of a live BLAS
  std::array<float, 12> transform{};
  uint32_t custom_data = 0;
  uint8_t mask = 0;
};

struct AsTlasEntry {
  uint32_t id = 0;
  // Every instance slot the page sent, in order; an empty slot stays in its place.
  std::vector<std::optional<AsInstance>> instances;
};

struct AsBuild {
  WGPUCommandEncoder encoder = nullptr;
  std::vector<AsBlasEntry> blas;
  std::vector<AsTlasEntry> tlas;
};

// Runs a checked build on the implementation: its error text, or none.
using AsBuildRunner = std::function<std::optional<std::string>(const AsBuild&)>;

// This build's runner: the implementation has no acceleration structures, so every build
// reports that instead of building.
std::optional<std::string> UnsupportedAsBuild(const AsBuild& build);

// BUILD_AS figures: kept across a statistics reset.
struct AsBuildStats {
  uint64_t builds = 0;
  double ms = 0;
};

struct AsBuildState {
  AsBuildRunner runner;  // empty: UnsupportedAsBuild
  AsBuildStats stats;
};

}  // namespace zantrel_host::wire

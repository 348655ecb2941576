// The inputs of an acceleration-structure build, assembled from the converted arguments of
// `buildAccelerationStructures` and the instance slots of the listed TLASes.
//
// Every list keeps its source's order and length: one BLAS entry per build entry, one geometry
// per geometry of the entry, one package per listed TLAS (a TLAS listed twice gives two), and
// one instance entry per slot below the TLAS's used count, an empty slot as an empty entry. None
// of the builders fails: ids and buffers that name nothing are the back end's to find.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestrine/ray_tracing.h"
#include "kestrine/ray_tracing_backend.h"
#include "kestrine/ray_tracing_gen.h"

namespace kestrine::ray_tracing {

// The size each geometry of `entry` builds with: the BLAS's own size at the same position with
// the geometry's counts where it gives them; past the BLAS's sizes, float32x3 without index
// format or flags and the geometry's own counts (vertex count 0 when not given).
std::vector<BlasGeometrySize> VecFromBlasTriangleGeometries(const GPUBlasBuildEntry& entry);

// One geometry per geometry of `entry`, each pointing at its size in `sizes` (which outlives
// them).
std::vector<BlasTriangleGeometry> CollectBlasGeometries(const GPUBlasBuildEntry& entry,
                                                        std::span<const BlasGeometrySize> sizes);
// One BLAS entry per build entry; `sizes[i]` are entry i's sizes.
std::vector<BlasBuildEntry> CollectBlasEntries(
    std::span<const GPUBlasBuildEntry> entries,
    std::span<const std::vector<BlasGeometrySize>> sizes);

// A shared borrow of each TLAS's slots, in list order (twice for a TLAS listed twice).
std::vector<InstanceSlots::Read> BorrowTlasInstanceLists(std::span<const GPUTlas* const> tlases);
// The instances of slots 0 to used - 1 of a borrowed slot list; they point into the slots.
std::vector<std::optional<TlasInstance>> CollectTlasInstances(
    std::span<const TlasInstanceSlot> slots, uint32_t used);
// One package per TLAS, from its borrow.
std::vector<TlasPackage> CollectTlasPackages(std::span<const GPUTlas* const> tlases,
                                             std::span<const InstanceSlots::Read> borrows);

// The whole build on `backend`: the assembled inputs, with the slots of every listed TLAS
// borrowed for the back-end call. The back end's refusal, if any.
std::optional<std::string> RunBuild(RayTracingBackend& backend, WGPUCommandEncoder encoder,
                                    std::span<const GPUBlasBuildEntry> entries,
                                    std::span<const GPUTlas* const> tlases);

}  // namespace kestrine::ray_tracing

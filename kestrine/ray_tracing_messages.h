// Texts of the ray-tracing family: acceleration structures, their instance slots and builds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrine::msg {

// The refusal of this build's WebGPU library, which has no acceleration structures: creations,
// builds and bindings of them all end in this validation error.
inline constexpr std::string_view kRayTracingUnsupported =
    "acceleration structures are not supported by this build";

// createBlas and createTlas.
inline constexpr std::string_view kInvalidGeometryFlags = "invalid geometry flags";
inline constexpr std::string_view kInvalidAccelerationStructureFlags =
    "invalid acceleration structure flags";

// The integer arguments of the GPUTlas methods.
inline constexpr std::string_view kTlasExpectedU32 = "expected u32";

// GPUTlas.setInstance.
inline std::string InstanceIndexOutOfRange(uint32_t index, uint32_t max_instances) {
  return "instance index " + std::to_string(index) + " >= maxInstances " +
         std::to_string(max_instances);
}
inline constexpr std::string_view kInstanceBlasRequired = "instance.blas is required";
inline constexpr std::string_view kInstanceBlasNotBlas = "instance.blas is not a GPUBlas";
inline constexpr std::string_view kInstanceTransformRequired = "instance.transform is required";
inline constexpr std::string_view kInstanceTransformShape =
    "instance.transform must be a Float32Array(12)";
// The slots a high index needs could not be allocated (the process would end otherwise).
inline std::string InstanceSlotsUnavailable(uint32_t index) {
  return "instance index " + std::to_string(index) + " needs more instance slots than can be "
         "allocated";
}

// GPUTlas.setInstanceTransforms.
inline constexpr std::string_view kTransformsNotBufferSource =
    "expected ArrayBuffer or ArrayBufferView";
inline constexpr std::string_view kTransformsBufferMissing = "buffer missing";
inline constexpr std::string_view kTransformsOutOfRange =
    "first + transforms.length / 12 > maxInstances";

// A TLAS's slots were borrowed against the rule (an edit during a build): a broken invariant.
inline constexpr std::string_view kInstanceSlotsBorrowed =
    "kestrine: instance slots of a GPUTlas borrowed while being edited";

}  // namespace kestrine::msg

// What the wire asks of the process-wide upscaler registry (the vendor upscalers behind --sl,
// --fsr and --xess). The registry exists only when start-up loaded a vendor library; the wire
// answers without one. A failure whose kind is kUnavailable means the host lacks the component
// (the page sees NotSupportedError); any other kind is an ordinary failure.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/gpu/handle.h"

namespace zantrel_host::wire {

class ReflexOptions;

struct UpscalerCreate {
  std::string kind = "dlss";
  std::string mode = "quality";
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t flags = 0;  // hdr 1, depthInverted 2, depthInfinite 4, autoExposure 8
  double sharpness = 0;
  std::string preset = "default";
};

// The ten textures of one evaluation: colour, depth, motion and output always; reactive,
// exposure and the four guides (normalRoughness, albedo, specularAlbedo, specularHitDistance)
// null when not given.
struct UpscalerTextures {
  enum Index : size_t {
    kColor, kDepth, kMotion, kOutput, kReactive, kExposure,
    kNormalRoughness, kAlbedo, kSpecularAlbedo, kSpecularHitDistance, kCount
  };
  std::array<WGPUTexture, kCount> textures{};
};

class UpscalerHost {
 public:
  virtual ~UpscalerHost() = default;
  // {available, reason, kinds..., frameGeneration: {fsr: ...}, reflex, pcl}.
  virtual nlohmann::ordered_json Query(WGPUDevice device) = 0;
  // {id, renderSize, renderMin, renderMax} of a new upscaler registered under `id`.
  virtual zb::Result<nlohmann::ordered_json> Create(WGPUDevice device, WGPUQueue queue,
                                                    const UpscalerCreate& args) = 0;
  // The first `floats.size()` parameters (10 to 74, or 106 with the guides).
  virtual zb::Status Evaluate(uint32_t id, const UpscalerTextures& textures,
                              std::span<const float> floats) = 0;
  virtual zb::Result<nlohmann::ordered_json> Stats(uint32_t id) = 0;
  // An unknown id does nothing.
  virtual void Destroy(uint32_t id) = 0;
  virtual nlohmann::ordered_json ReflexStats() = 0;
  // The device the upscaler queue belongs to is being replaced.
  virtual void DropQueue() = 0;
  // The Streamline binding's Reflex options; null when Streamline is not loaded.
  virtual ReflexOptions* reflex() = 0;
};

}  // namespace zantrel_host::wire

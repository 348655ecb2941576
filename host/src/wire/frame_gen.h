// What the wire asks of frame generation (behind --fg): switching it between frames, the
// per-frame prepare step with the frame's depth and motion, and the armed captures of presents.
#pragma once

#include <cstdint>
#include <span>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/gpu/handle.h"

namespace zantrel_host::wire {

class FrameGen {
 public:
  virtual ~FrameGen() = default;
  // {enabled, provider, variant, vramMB}; flags hdr 1, depthInverted 2, depthInfinite 4.
  virtual zb::Result<nlohmann::ordered_json> set(bool enabled, uint32_t flags) = 0;
  // The 21 camera floats of FG_PREP.
  virtual zb::Status prepare(WGPUTexture depth, WGPUTexture motion,
                             std::span<const float, 21> floats) = 0;
  virtual zb::Status arm_capture(uint32_t count) = 0;
  virtual uint32_t capture_count() const = 0;
  // The captured frames written as files.
  virtual zb::Result<nlohmann::ordered_json> write_captures() = 0;
  // Frame generation is running (enabled with a live context).
  virtual bool live() const = 0;
};

}  // namespace zantrel_host::wire

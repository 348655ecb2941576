// Stand-ins for the vendor objects the wire calls, with simple real behaviour, so that every
// road of the host calls runs without the vendor libraries: an upscaler registry whose evaluate
// copies the colour texture into the output on the device, a Reflex that keeps its options, and
// a frame generation that records its calls and arms captures.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/src/wire/frame_gen.h"
#include "host/src/wire/reflex_options.h"
#include "host/src/wire/upscaler_host.h"

namespace zantrel_host::wire::testing {

class StandinReflex final : public ReflexOptions {
 public:
  zb::Status reflex_set_options(uint32_t mode, uint32_t frame_limit_us) override;

  std::vector<std::pair<uint32_t, uint32_t>> calls;  // (mode, frame limit)
  std::optional<std::string> fail;                   // set: every call fails with it
};

// Kinds "fsr" and "xess" exist; render sizes are half the output. Each call is noted in `calls`
// as one short text.
class StandinUpscalerHost final : public UpscalerHost {
 public:
  nlohmann::ordered_json Query(WGPUDevice device) override;
  zb::Result<nlohmann::ordered_json> Create(WGPUDevice device, WGPUQueue queue,
                                            const UpscalerCreate& args) override;
  zb::Status Evaluate(uint32_t id, const UpscalerTextures& textures,
                      std::span<const float> floats) override;
  zb::Result<nlohmann::ordered_json> Stats(uint32_t id) override;
  void Destroy(uint32_t id) override;
  nlohmann::ordered_json ReflexStats() override;
  void DropQueue() override;
  ReflexOptions* reflex() override { return with_reflex ? &reflex_ : nullptr; }

  // false: evaluate leaves the output as it is.
  bool copy = true;
  bool with_reflex = true;
  std::vector<std::string> calls;
  // The guide textures and parameter count of the last evaluation.
  UpscalerTextures last_textures;
  std::vector<float> last_floats;
  StandinReflex& reflex_options() { return reflex_; }
  size_t live() const { return upscalers_.size(); }

 private:
  struct Upscaler {
    WGPUDevice device = nullptr;
    WGPUQueue queue = nullptr;
    uint32_t evaluates = 0;
  };
  std::map<uint32_t, Upscaler> upscalers_;
  uint32_t next_id_ = 1;
  StandinReflex reflex_;
};

class StandinFrameGen final : public FrameGen {
 public:
  zb::Result<nlohmann::ordered_json> set(bool enabled, uint32_t flags) override;
  zb::Status prepare(WGPUTexture depth, WGPUTexture motion,
                     std::span<const float, 21> floats) override;
  zb::Status arm_capture(uint32_t count) override;
  uint32_t capture_count() const override { return armed_; }
  zb::Result<nlohmann::ordered_json> write_captures() override;
  bool live() const override { return live_; }

  std::vector<std::string> calls;
  std::optional<std::string> fail_set;  // set: `set` fails with it
  std::vector<float> last_floats;

 private:
  bool live_ = false;
  uint32_t armed_ = 0;
};

}  // namespace zantrel_host::wire::testing

// The page wire's upscaler seam served by the process's one UpscalerHost, so that pages and
// scripts reach the same registry. The wire resolves its texture ids to live textures itself and
// executes its records on the main thread, so its drain does nothing.
#pragma once

#include <memory>

#include "host/src/upscale/upscaler_host.h"
#include "host/src/wire/upscaler_host.h"

namespace zantrel_host {

class Streamline;

class UpscalerWireHost final : public wire::UpscalerHost {
 public:
  explicit UpscalerWireHost(SharedUpscalerHost host);

  nlohmann::ordered_json Query(WGPUDevice device) override;
  zb::Result<nlohmann::ordered_json> Create(WGPUDevice device, WGPUQueue queue,
                                            const wire::UpscalerCreate& args) override;
  zb::Status Evaluate(uint32_t id, const wire::UpscalerTextures& textures,
                      std::span<const float> floats) override;
  zb::Result<nlohmann::ordered_json> Stats(uint32_t id) override;
  void Destroy(uint32_t id) override;
  nlohmann::ordered_json ReflexStats() override;
  void DropQueue() override;
  wire::ReflexOptions* reflex() override { return reflex_.get(); }

 private:
  SharedUpscalerHost host_;
  std::shared_ptr<wire::ReflexOptions> reflex_;  // null without Streamline
};

}  // namespace zantrel_host

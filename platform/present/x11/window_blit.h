// Draws a back buffer into a window surface's texture: the buffer at the top-left corner with a
// drawn size in surface pixels (its own size, or the client size when the layer is scaled),
// linearly filtered, and the clear colour outside it; a frame of linear light is encoded for a
// target without sRGB encoding.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "base/result.h"
#include "platform/gpu/handle.h"

namespace zpresent {

class WindowBlit {
 public:
  // A pipeline that renders into `target_format`.
  [[nodiscard]] static zb::Result<std::unique_ptr<WindowBlit>> Create(WGPUInstance instance,
                                                                      WGPUDevice device,
                                                                      WGPUTextureFormat target_format);

  WGPUTextureFormat target_format() const { return target_format_; }

  // Writes the placement (queue) and records the pass into `encoder`. `generation` changes when
  // the back buffers were made anew: what was kept for the old ones is dropped. `encode`: the
  // source holds linear light and the target stores sRGB-encoded values without encoding them.
  void Record(WGPUCommandEncoder encoder, WGPUTextureView target, WGPUTexture source,
              uint64_t generation, float drawn_width, float drawn_height, bool transparent,
              bool encode);

 private:
  struct Source {
    zplatform::gpu::TextureViewHandle view;
    zplatform::gpu::BindGroupHandle bind_group;
  };

  WindowBlit() = default;
  WGPUBindGroup BindGroupFor(WGPUTexture source, uint64_t generation);

  WGPUDevice device_ = nullptr;  // the owner's device outlives the blit
  WGPUTextureFormat target_format_ = WGPUTextureFormat_Undefined;
  zplatform::gpu::QueueHandle queue_;
  zplatform::gpu::RenderPipelineHandle pipeline_;
  zplatform::gpu::BindGroupLayoutHandle layout_;
  zplatform::gpu::SamplerHandle sampler_;
  zplatform::gpu::BufferHandle placement_;
  uint64_t generation_ = 0;
  std::map<WGPUTexture, Source> sources_;  // one per back buffer of the current generation
};

}  // namespace zpresent

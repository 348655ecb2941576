// Draws the web view layer over what a window surface's texture already holds: premultiplied
// (one, one minus source alpha) on the stored values, one texel per pixel from the top-left
// corner; pixels the picture does not cover keep the frame under them. Each picture goes to the
// device once: a new generation (or size) is uploaded, an unchanged one only drawn again. Only
// the tiles that hold a visible pixel are drawn (found once per picture; a HUD covers little of
// the window), and a clear picture draws nothing.
#pragma once

#include <cstdint>
#include <memory>

#include "base/result.h"
#include "platform/gpu/handle.h"
#include "platform/present/layer_image.h"

namespace zpresent {

class LayerBlend {
 public:
  // A pipeline that renders into `target_format`. The window output gives a format without sRGB
  // encoding wherever the surface offers one. On an sRGB target the picture is read as sRGB too,
  // so opaque pixels keep their bytes, but translucent ones are mixed in linear light.
  [[nodiscard]] static zb::Result<std::unique_ptr<LayerBlend>> Create(
      WGPUInstance instance, WGPUDevice device, WGPUTextureFormat target_format);

  // Uploads `image` when it is not the one on the device, then records the pass into `encoder`
  // over `target`, a view of a texture of target_width x target_height. Records nothing when no
  // tile of the picture is visible.
  void Record(WGPUCommandEncoder encoder, WGPUTextureView target, uint32_t target_width,
              uint32_t target_height, const LayerImage& image);

  // Pictures written to the device so far.
  uint64_t uploads() const { return uploads_; }

 private:
  LayerBlend() = default;
  void Upload(const LayerImage& image);

  WGPUDevice device_ = nullptr;  // the owner's device outlives the blend
  WGPUTextureFormat texture_format_ = WGPUTextureFormat_RGBA8Unorm;
  zplatform::gpu::QueueHandle queue_;
  zplatform::gpu::RenderPipelineHandle pipeline_;
  zplatform::gpu::BindGroupLayoutHandle layout_;
  zplatform::gpu::TextureHandle texture_;
  zplatform::gpu::BufferHandle placement_;  // the target's size, for the tiles' corners
  zplatform::gpu::BufferHandle runs_buffer_;  // one LayerRect per instance
  uint64_t runs_capacity_ = 0;             // rectangles runs_buffer_ holds
  zplatform::gpu::BindGroupHandle bind_group_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t placed_width_ = 0;  // the size in placement_; zero before the first write
  uint32_t placed_height_ = 0;
  uint32_t runs_ = 0;  // rectangles of visible tiles in runs_buffer_, one instance each
  uint64_t generation_ = 0;
  bool uploaded_ = false;
  uint64_t uploads_ = 0;
};

}  // namespace zpresent

// The native records of a `GPUTexture` and a `GPUTextureView`, as other families see them, and
// the default view of a texture.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kestrine/canvas_texture.h"
#include "kestrine/class_id.h"
#include "kestrine/object.h"
#include "kestrine/worker.h"
#include "platform/gpu/handle.h"

namespace kestrine::texture {

struct GPUTexture {
  KESTRINE_POOLED_RECORD;
  static constexpr ClassId kClassId = ClassId::kGPUTexture;

  GPUTexture() = default;
  GPUTexture(const GPUTexture&) = delete;
  GPUTexture& operator=(const GPUTexture&) = delete;
  // The release: the default view (when made), then the texture, through the device thread's
  // route; nothing for a canvas frame's texture once presented (its present released them).
  ~GPUTexture();

  WGPUTexture raw() const { return handle.get(); }

  std::string label;
  zplatform::gpu::TextureHandle handle;
  std::shared_ptr<DeviceWorker> worker;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth_or_array_layers = 1;
  uint32_t mip_level_count = 1;
  uint32_t sample_count = 1;
  WGPUTextureDimension dimension = WGPUTextureDimension_2D;
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  uint32_t usage = 0;  // as stored at creation: 0 when the script's mask held an unknown bit
  // Set by destroy(); the host's upscalers refuse a destroyed texture instead of handing it to a
  // vendor library (the implementation would only report the use as a validation error).
  bool destroyed = false;

  // Made by the first DefaultView, released with the texture.
  zplatform::gpu::TextureViewHandle default_view;
  // Set for the texture a canvas handed out for the current frame.
  std::shared_ptr<CanvasTexture> canvas;

  // Destroyed, or a canvas frame's texture whose frame was presented.
  bool Gone() const { return destroyed || (canvas != nullptr && canvas->presented()); }
};

struct GPUTextureView {
  KESTRINE_POOLED_RECORD;
  static constexpr ClassId kClassId = ClassId::kGPUTextureView;

  GPUTextureView() = default;
  GPUTextureView(const GPUTextureView&) = delete;
  GPUTextureView& operator=(const GPUTextureView&) = delete;
  // The release: at once on the script thread, unless a canvas frame's present already did it.
  ~GPUTextureView();

  WGPUTextureView raw() const { return handle.get(); }

  std::string label;
  zplatform::gpu::TextureViewHandle handle;
  // Set for a view made of a canvas frame's texture before the frame's present.
  std::shared_ptr<CanvasTexture> canvas;
};

// The texture's default view (all defaults: the texture's format, dimension, aspects, every mip
// level and layer), made on the first call: an error of its creation goes to the device's error
// scopes in order and the (invalid) view is kept all the same. A canvas frame's texture lists
// it with its views; once the frame is presented, the frame's stand-in view is given instead.
WGPUTextureView DefaultView(GPUTexture& texture);

}  // namespace kestrine::texture

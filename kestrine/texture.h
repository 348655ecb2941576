// The native records of a `GPUTexture` and a `GPUTextureView`, as other families see them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kestrine/class_id.h"
#include "kestrine/worker.h"
#include "platform/gpu/handle.h"

namespace kestrine::texture {

struct GPUTexture {
  static constexpr ClassId kClassId = ClassId::kGPUTexture;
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
  uint32_t usage = 0;  // as the script passed it
};

struct GPUTextureView {
  static constexpr ClassId kClassId = ClassId::kGPUTextureView;
  WGPUTextureView raw() const { return handle.get(); }

  std::string label;
  zplatform::gpu::TextureViewHandle handle;
};

}  // namespace kestrine::texture

#include "platform/present/x11/layer_blend.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "platform/gpu/string_view.h"
#include "platform/present/gpu_errors.h"
#include "platform/present/messages.h"
#include "platform/present/texture_format.h"
#include "platform/present/x11/screen_pipeline.h"

namespace zpresent {
namespace {

// One triangle over the target, cut to the picture's content by the scissor; each pixel loads
// the texel at its own coordinates, so the picture's values arrive unfiltered.
constexpr std::string_view kLayerWgsl = R"(
@group(0) @binding(0) var layer: texture_2d<f32>;

@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f {
  let corner = vec2f(f32((i << 1u) & 2u), f32(i & 2u));
  return vec4f(corner * 2.0 - 1.0, 0.0, 1.0);
}

@fragment fn fs(@builtin(position) position: vec4f) -> @location(0) vec4f {
  return textureLoad(layer, vec2u(position.xy), 0);
}
)";

}  // namespace

zb::Result<std::unique_ptr<LayerBlend>> LayerBlend::Create(WGPUInstance instance,
                                                           WGPUDevice device,
                                                           WGPUTextureFormat target_format) {
  std::unique_ptr<LayerBlend> blend(new LayerBlend());
  blend->device_ = device;
  blend->texture_format_ = IsSrgb(target_format) ? WGPUTextureFormat_RGBA8UnormSrgb
                                                 : WGPUTextureFormat_RGBA8Unorm;
  blend->queue_.reset(wgpuDeviceGetQueue(device));

  ErrorCapture capture(instance, device);
  // Premultiplied "over": the picture's colour as it is, the frame under it kept by what the
  // picture leaves uncovered.
  const WGPUBlendComponent over{WGPUBlendOperation_Add, WGPUBlendFactor_One,
                                WGPUBlendFactor_OneMinusSrcAlpha};
  const WGPUBlendState blend_state{over, over};
  ScreenPipeline made =
      CreateScreenPipeline(device, kLayerWgsl, "web view layer", target_format, &blend_state);
  blend->pipeline_ = std::move(made.pipeline);
  blend->layout_ = std::move(made.layout);

  zb::Status status = capture.Pop();
  if (!status.ok()) {
    return zb::MakeError(zb::ErrorKind::kInternal,
                         std::string(msg::kLayerShaderFailed) + ": " + status.error().message);
  }
  return blend;
}

void LayerBlend::Upload(const LayerImage& image) {
  if (!texture_ || width_ != image.width || height_ != image.height) {
    WGPUTextureDescriptor descriptor{};
    descriptor.label = zplatform::gpu::ToWgpuStringView("web view layer");
    descriptor.usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding;
    descriptor.dimension = WGPUTextureDimension_2D;
    descriptor.size = {image.width, image.height, 1};
    descriptor.format = texture_format_;
    descriptor.mipLevelCount = 1;
    descriptor.sampleCount = 1;
    texture_.reset(wgpuDeviceCreateTexture(device_, &descriptor));
    zplatform::gpu::TextureViewHandle view(wgpuTextureCreateView(texture_.get(), nullptr));
    WGPUBindGroupEntry entry{};
    entry.binding = 0;
    entry.textureView = view.get();
    WGPUBindGroupDescriptor group{};
    group.layout = layout_.get();
    group.entryCount = 1;
    group.entries = &entry;
    bind_group_.reset(wgpuDeviceCreateBindGroup(device_, &group));
    width_ = image.width;
    height_ = image.height;
  }
  WGPUTexelCopyTextureInfo destination{};
  destination.texture = texture_.get();
  destination.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferLayout layout{};
  layout.bytesPerRow = image.width * 4;
  layout.rowsPerImage = image.height;
  const WGPUExtent3D extent{image.width, image.height, 1};
  wgpuQueueWriteTexture(queue_.get(), &destination, image.rgba.data(),
                        static_cast<size_t>(image.width) * image.height * 4, &layout, &extent);
  generation_ = image.generation;
  uploaded_ = true;
  ++uploads_;

  // Where the picture is not clear (premultiplied: every byte zero), once per picture.
  content_x0_ = image.width, content_y0_ = image.height, content_x1_ = 0, content_y1_ = 0;
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t* row = image.rgba.data() + static_cast<size_t>(y) * image.width * 4;
    const auto clear = [row](uint32_t x) {
      uint32_t texel;
      std::memcpy(&texel, row + static_cast<size_t>(x) * 4, sizeof(texel));
      return texel == 0;
    };
    uint32_t first = 0;
    while (first < image.width && clear(first)) ++first;
    if (first == image.width) continue;
    uint32_t last = image.width;
    while (clear(last - 1)) --last;
    content_x0_ = std::min(content_x0_, first);
    content_x1_ = std::max(content_x1_, last);
    content_y0_ = std::min(content_y0_, y);
    content_y1_ = y + 1;
  }
}

void LayerBlend::Record(WGPUCommandEncoder encoder, WGPUTextureView target,
                        uint32_t target_width, uint32_t target_height, const LayerImage& image) {
  if (image.empty()) return;
  if (!uploaded_ || generation_ != image.generation || width_ != image.width ||
      height_ != image.height) {
    Upload(image);
  }
  const uint32_t x1 = std::min(content_x1_, target_width);
  const uint32_t y1 = std::min(content_y1_, target_height);
  if (content_x0_ >= x1 || content_y0_ >= y1) return;
  WGPURenderPassColorAttachment attachment{};
  attachment.view = target;
  attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  attachment.loadOp = WGPULoadOp_Load;
  attachment.storeOp = WGPUStoreOp_Store;
  WGPURenderPassDescriptor pass_descriptor{};
  pass_descriptor.colorAttachmentCount = 1;
  pass_descriptor.colorAttachments = &attachment;
  zplatform::gpu::RenderPassEncoderHandle pass(
      wgpuCommandEncoderBeginRenderPass(encoder, &pass_descriptor));
  wgpuRenderPassEncoderSetScissorRect(pass.get(), content_x0_, content_y0_, x1 - content_x0_,
                                      y1 - content_y0_);
  wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline_.get());
  wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, bind_group_.get(), 0, nullptr);
  wgpuRenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
  wgpuRenderPassEncoderEnd(pass.get());
}

}  // namespace zpresent

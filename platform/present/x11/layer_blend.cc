/*
 * Keeps one picture on the device as a texture, together with a list of rectangles that cover its
 * visible tiles, and draws those rectangles over a frame. Create builds what does not depend on
 * the picture: the pipeline, its bind group layout and the uniform buffer for the target's size.
 * Record is the entry point for each frame; it calls Upload only when the picture differs from the
 * stored one, refreshes the target size when that changed, then records one render pass. Record
 * only fills the caller's encoder, so the caller must have recorded the frame first and must
 * submit afterwards.
 */
#include "platform/present/x11/layer_blend.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "platform/gpu/string_view.h"
#include "platform/present/gpu_errors.h"
#include "platform/present/layer_tiles.h"
#include "platform/present/messages.h"
#include "platform/present/texture_format.h"
#include "platform/present/x11/screen_pipeline.h"

namespace zpresent {
namespace {

// Two triangles per instance over its rectangle of pixels; each pixel loads the texel at its own
// coordinates, so the picture's values arrive unfiltered.
constexpr std::string_view kLayerWgsl = R"(
struct Placement {
  size: vec2f,
  pad: vec2f,
}
@group(0) @binding(0) var layer: texture_2d<f32>;
@group(0) @binding(1) var<uniform> placement: Placement;

@vertex fn vs(@builtin(vertex_index) i: u32, @location(0) rect: vec4u)
    -> @builtin(position) vec4f {
  // Corners of the triangles (0,0) (1,0) (0,1) and (0,1) (1,0) (1,1), one bit per vertex.
  let right = ((0x32u >> i) & 1u) == 1u;
  let bottom = ((0x2Cu >> i) & 1u) == 1u;
  let pixel = vec2f(f32(select(rect.x, rect.z, right)), f32(select(rect.y, rect.w, bottom)));
  let ndc = pixel / placement.size * 2.0 - 1.0;
  return vec4f(ndc.x, -ndc.y, 0.0, 1.0);
}

@fragment fn fs(@builtin(position) position: vec4f) -> @location(0) vec4f {
  return textureLoad(layer, vec2u(position.xy), 0);
}
)";

// Mirrors Placement in the shader: four floats, 16 bytes, in the same order. A change to one needs
// the same change to the other.
struct PlacementData {
  float width;
  float height;
  float pad[2];
};

// Smallest number of rectangles the instance buffer is made for, so that small pictures with
// slowly growing content do not replace it again and again.
constexpr uint64_t kMinRunsCapacity = 64;

}  // namespace

zb::Result<std::unique_ptr<LayerBlend>> LayerBlend::Create(WGPUInstance instance,
                                                           WGPUDevice device,
                                                           WGPUTextureFormat target_format) {
  std::unique_ptr<LayerBlend> blend(new LayerBlend());
  blend->device_ = device;
  // An sRGB texture is decoded when read and an sRGB target encodes when written, so the two
  // cancel out for opaque pixels. The channel order may differ from the target's, because the
  // shader passes on red, green, blue and alpha by name and not by byte position.
  blend->texture_format_ = IsSrgb(target_format) ? WGPUTextureFormat_RGBA8UnormSrgb
                                                 : WGPUTextureFormat_RGBA8Unorm;
  blend->queue_.reset(wgpuDeviceGetQueue(device));

  // Opened before the pipeline and the buffer are made, so the one Pop below reports a failure of
  // either.
  ErrorCapture capture(instance, device);
  // Premultiplied "over": the picture's colour as it is, the frame under it kept by what the
  // picture leaves uncovered.
  const WGPUBlendComponent over{WGPUBlendOperation_Add, WGPUBlendFactor_One,
                                WGPUBlendFactor_OneMinusSrcAlpha};
  // The same rule serves colour and alpha. Half-covering red (0.5, 0, 0, 0.5) over opaque blue (0,
  // 0, 1, 1) gives (0.5, 0, 0.5, 1), so an opaque frame stays opaque.
  const WGPUBlendState blend_state{over, over};
  WGPUVertexAttribute rect{};
  // One LayerRect is read as four unsigned integers, which the shader takes as left, top, right
  // and bottom in pixels. The type must keep this layout.
  rect.format = WGPUVertexFormat_Uint32x4;
  rect.offset = 0;
  rect.shaderLocation = 0;
  WGPUVertexBufferLayout instances{};
  instances.stepMode = WGPUVertexStepMode_Instance;
  instances.arrayStride = sizeof(LayerRect);
  instances.attributeCount = 1;
  instances.attributes = &rect;
  ScreenPipeline made = CreateScreenPipeline(device, kLayerWgsl, "web view layer", target_format,
                                             &blend_state, &instances);
  blend->pipeline_ = std::move(made.pipeline);
  blend->layout_ = std::move(made.layout);

  WGPUBufferDescriptor buffer{};
  buffer.label = zplatform::gpu::ToWgpuStringView("web view layer placement");
  buffer.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
  buffer.size = sizeof(PlacementData);
  blend->placement_.reset(wgpuDeviceCreateBuffer(device, &buffer));

  zb::Status status = capture.Pop();
  if (!status.ok()) {
    return zb::MakeError(zb::ErrorKind::kInternal,
                         std::string(msg::kLayerShaderFailed) + ": " + status.error().message);
  }
  return blend;
}

void LayerBlend::Upload(const LayerImage& image) {
  // The bind group refers to a view of this very texture, so both are replaced together. The
  // placement buffer stays the same for the life of the object, and later writes to it need no new
  // bind group.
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
    std::array<WGPUBindGroupEntry, 2> entries{};
    entries[0].binding = 0;
    entries[0].textureView = view.get();
    entries[1].binding = 1;
    entries[1].buffer = placement_.get();
    entries[1].size = sizeof(PlacementData);
    WGPUBindGroupDescriptor group{};
    group.layout = layout_.get();
    group.entryCount = entries.size();
    group.entries = entries.data();
    bind_group_.reset(wgpuDeviceCreateBindGroup(device_, &group));
    width_ = image.width;
    height_ = image.height;
  }
  WGPUTexelCopyTextureInfo destination{};
  destination.texture = texture_.get();
  destination.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferLayout layout{};
  // Rows are tightly packed, four bytes per pixel: a 100 x 50 picture has 400 bytes per row and
  // 20000 in all, which image.rgba must hold. A queue write does not need rows aligned to 256
  // bytes, as a copy from a buffer would.
  layout.bytesPerRow = image.width * 4;
  layout.rowsPerImage = image.height;
  const WGPUExtent3D extent{image.width, image.height, 1};
  wgpuQueueWriteTexture(queue_.get(), &destination, image.rgba.data(),
                        static_cast<size_t>(image.width) * image.height * 4, &layout, &extent);
  // Stored before the tiles are looked at, so a picture without visible tiles also counts as
  // uploaded and is not scanned again on the next frame.
  generation_ = image.generation;
  uploaded_ = true;
  ++uploads_;

  const std::vector<LayerRect> runs = VisibleTileRuns(image);
  runs_ = static_cast<uint32_t>(runs.size());
  // The buffer may not exist yet or may hold old rectangles; runs_ being zero keeps Record from
  // using it.
  if (runs.empty()) return;
  if (runs.size() > runs_capacity_) {
    // Room for twice the need: 10 runs give 64 rectangles, 65 runs give 130. The buffer never
    // shrinks, and its old content need not be carried over because the whole list is written
    // below.
    runs_capacity_ = std::max<uint64_t>(kMinRunsCapacity, runs.size() * 2);
    WGPUBufferDescriptor buffer{};
    buffer.label = zplatform::gpu::ToWgpuStringView("web view layer tiles");
    buffer.usage = WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst;
    buffer.size = runs_capacity_ * sizeof(LayerRect);
    runs_buffer_.reset(wgpuDeviceCreateBuffer(device_, &buffer));
  }
  wgpuQueueWriteBuffer(queue_.get(), runs_buffer_.get(), 0, runs.data(),
                       runs.size() * sizeof(LayerRect));
}

void LayerBlend::Record(WGPUCommandEncoder encoder, WGPUTextureView target,
                        uint32_t target_width, uint32_t target_height, const LayerImage& image) {
  if (image.empty()) return;
  // uploaded_ makes the first picture go up whatever its generation number is.
  if (!uploaded_ || generation_ != image.generation || width_ != image.width ||
      height_ != image.height) {
    Upload(image);
  }
  if (runs_ == 0) return;
  // This size turns pixels into clip coordinates: at a width of 800, pixel 200 becomes 200 / 800 *
  // 2 - 1 = -0.5.
  if (placed_width_ != target_width || placed_height_ != target_height) {
    const PlacementData data{static_cast<float>(target_width), static_cast<float>(target_height),
                             {0.0f, 0.0f}};
    wgpuQueueWriteBuffer(queue_.get(), placement_.get(), 0, &data, sizeof(data));
    placed_width_ = target_width;
    placed_height_ = target_height;
  }
  WGPURenderPassColorAttachment attachment{};
  attachment.view = target;
  // A view that is not 3D must have no depth slice; the zero left by initialisation would name
  // slice 0 and fail validation.
  attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  // Loading keeps the frame already in the target; clearing would leave only the layer.
  attachment.loadOp = WGPULoadOp_Load;
  attachment.storeOp = WGPUStoreOp_Store;
  WGPURenderPassDescriptor pass_descriptor{};
  pass_descriptor.colorAttachmentCount = 1;
  pass_descriptor.colorAttachments = &attachment;
  zplatform::gpu::RenderPassEncoderHandle pass(
      wgpuCommandEncoderBeginRenderPass(encoder, &pass_descriptor));
  wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline_.get());
  wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, bind_group_.get(), 0, nullptr);
  // Binds just the part in use, since the buffer can be larger and hold rectangles of an earlier
  // picture beyond it.
  wgpuRenderPassEncoderSetVertexBuffer(pass.get(), 0, runs_buffer_.get(), 0,
                                       static_cast<uint64_t>(runs_) * sizeof(LayerRect));
  // Six vertices per rectangle. The shader's bit masks pick the corner: vertex 4 has its bit set
  // in 0x32 and clear in 0x2C, so it is the top right one.
  wgpuRenderPassEncoderDraw(pass.get(), 6, runs_, 0, 0);
  wgpuRenderPassEncoderEnd(pass.get());
}

}  // namespace zpresent

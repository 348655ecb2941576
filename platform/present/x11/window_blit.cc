/*
 * Draws a source texture into a target view with one full-screen triangle, whose fragment shader
 * samples the source inside the drawn rectangle and writes black outside it. Create builds what
 * stays the same from frame to frame: pipeline, sampler and one small uniform buffer. Record then
 * refreshes that buffer through the queue, takes a cached bind group for the source and adds a
 * single render pass to the caller's encoder. The caller submits the encoder, and the uniform
 * buffer is shared by all of a blit's passes, so each Record needs its own submit before the next
 * one.
 */
#include "platform/present/x11/window_blit.h"

#include <array>
#include <string>
#include <utility>

#include "platform/gpu/string_view.h"
#include "platform/present/gpu_errors.h"
#include "platform/present/messages.h"
#include "platform/present/x11/screen_pipeline.h"

namespace zpresent {
namespace {

// One triangle that covers the target. Outside the drawn rectangle the clear colour shows; inside,
// pixel centres land on texel centres when the drawn size equals the buffer's, so an unscaled
// frame keeps its exact values. `encode` turns the linear light read from the buffer into the
// sRGB-encoded values a target without encoding stores.
constexpr std::string_view kBlitWgsl = R"(
struct Placement {
  drawn: vec2f,
  clear_alpha: f32,
  encode: f32,
}

fn srgb_encode(linear: vec3f) -> vec3f {
  let c = clamp(linear, vec3f(0.0), vec3f(1.0));
  return select(1.055 * pow(c, vec3f(1.0 / 2.4)) - 0.055, c * 12.92, c <= vec3f(0.0031308));
}
@group(0) @binding(0) var source: texture_2d<f32>;
@group(0) @binding(1) var source_sampler: sampler;
@group(0) @binding(2) var<uniform> placement: Placement;

@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f {
  let corner = vec2f(f32((i << 1u) & 2u), f32(i & 2u));
  return vec4f(corner * 2.0 - 1.0, 0.0, 1.0);
}

@fragment fn fs(@builtin(position) position: vec4f) -> @location(0) vec4f {
  let uv = position.xy / placement.drawn;
  if (uv.x > 1.0 || uv.y > 1.0) {
    return vec4f(0.0, 0.0, 0.0, placement.clear_alpha);
  }
  let texel = textureSampleLevel(source, source_sampler, uv, 0.0);
  if (placement.encode > 0.5) {
    return vec4f(srgb_encode(texel.rgb), texel.a);
  }
  return texel;
}
)";

// Byte for byte the shader's Placement: the vec2f takes bytes 0 to 7, the two floats 8 and 12, 16
// in all. A field changed here must change in the WGSL too.
struct PlacementData {
  float drawn_width;
  float drawn_height;
  float clear_alpha;
  float encode;
};

}  // namespace

zb::Result<std::unique_ptr<WindowBlit>> WindowBlit::Create(WGPUInstance instance,
                                                           WGPUDevice device,
                                                           WGPUTextureFormat target_format) {
  std::unique_ptr<WindowBlit> blit(new WindowBlit());
  blit->device_ = device;
  blit->target_format_ = target_format;
  blit->queue_.reset(wgpuDeviceGetQueue(device));

  // Opened before the first create call and popped after the last, since WebGPU reports creation
  // errors through the device rather than through the returned handles.
  ErrorCapture capture(instance, device);
  ScreenPipeline made =
      CreateScreenPipeline(device, kBlitWgsl, "window blit", target_format, nullptr);
  blit->pipeline_ = std::move(made.pipeline);
  blit->layout_ = std::move(made.layout);

  WGPUSamplerDescriptor sampler{};
  sampler.addressModeU = WGPUAddressMode_ClampToEdge;
  sampler.addressModeV = WGPUAddressMode_ClampToEdge;
  sampler.addressModeW = WGPUAddressMode_ClampToEdge;
  // Linear filtering only shows when scaling. At equal sizes pixel k samples at k + 0.5 texels, a
  // texel centre, where the filter returns the texel unchanged.
  sampler.magFilter = WGPUFilterMode_Linear;
  sampler.minFilter = WGPUFilterMode_Linear;
  sampler.mipmapFilter = WGPUMipmapFilterMode_Nearest;
  sampler.lodMaxClamp = 1.0f;
  sampler.maxAnisotropy = 1;
  blit->sampler_.reset(wgpuDeviceCreateSampler(device, &sampler));

  WGPUBufferDescriptor buffer{};
  buffer.label = zplatform::gpu::ToWgpuStringView("window blit placement");
  buffer.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
  buffer.size = sizeof(PlacementData);
  blit->placement_.reset(wgpuDeviceCreateBuffer(device, &buffer));

  zb::Status status = capture.Pop();
  if (!status.ok()) {
    return zb::MakeError(zb::ErrorKind::kInternal,
                         std::string(msg::kBlitShaderFailed) + ": " + status.error().message);
  }
  return blit;
}

// Returns a bind group that stays owned by the map, valid until the generation changes. The map is
// keyed by the bare texture handle, so it must be emptied with each new generation: a new texture
// could get the address of a released one and would find the old view.
WGPUBindGroup WindowBlit::BindGroupFor(WGPUTexture source, uint64_t generation) {
  if (generation != generation_) {
    sources_.clear();
    generation_ = generation;
  }
  auto found = sources_.find(source);
  if (found != sources_.end()) return found->second.bind_group.get();

  Source entry;
  entry.view.reset(wgpuTextureCreateView(source, nullptr));
  std::array<WGPUBindGroupEntry, 3> entries{};
  entries[0].binding = 0;
  entries[0].textureView = entry.view.get();
  entries[1].binding = 1;
  entries[1].sampler = sampler_.get();
  entries[2].binding = 2;
  // The buffer is bound once and only its contents change, so cached bind groups stay right when
  // the placement does.
  entries[2].buffer = placement_.get();
  entries[2].size = sizeof(PlacementData);
  WGPUBindGroupDescriptor descriptor{};
  descriptor.layout = layout_.get();
  descriptor.entryCount = entries.size();
  descriptor.entries = entries.data();
  entry.bind_group.reset(wgpuDeviceCreateBindGroup(device_, &descriptor));
  return sources_.emplace(source, std::move(entry)).first->second.bind_group.get();
}

void WindowBlit::Record(WGPUCommandEncoder encoder, WGPUTextureView target, WGPUTexture source,
                        uint64_t generation, float drawn_width, float drawn_height,
                        bool transparent, bool encode) {
  const PlacementData data{drawn_width, drawn_height, transparent ? 0.0f : 1.0f,
                           encode ? 1.0f : 0.0f};
  // The queue applies this write before any command buffer submitted later, so the pass sees it
  // although it is recorded afterwards. Two Records in one submit would both draw with the second
  // placement.
  wgpuQueueWriteBuffer(queue_.get(), placement_.get(), 0, &data, sizeof(data));
  WGPUBindGroup bind_group = BindGroupFor(source, generation);

  WGPURenderPassColorAttachment attachment{};
  attachment.view = target;
  attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  attachment.loadOp = WGPULoadOp_Clear;
  attachment.storeOp = WGPUStoreOp_Store;
  // The same alpha that the shader writes outside the drawn rectangle: 0 for a transparent target,
  // else 1.
  attachment.clearValue = {0.0, 0.0, 0.0, transparent ? 0.0 : 1.0};
  WGPURenderPassDescriptor pass_descriptor{};
  pass_descriptor.colorAttachmentCount = 1;
  pass_descriptor.colorAttachments = &attachment;
  zplatform::gpu::RenderPassEncoderHandle pass(
      wgpuCommandEncoderBeginRenderPass(encoder, &pass_descriptor));
  wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline_.get());
  wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, bind_group, 0, nullptr);
  // No vertex buffer: indexes 0, 1 and 2 give the clip positions (-1,-1), (3,-1) and (-1,3), whose
  // triangle contains the whole target.
  wgpuRenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
  // The pass must end before the encoder can take another pass or be finished.
  wgpuRenderPassEncoderEnd(pass.get());
}

}  // namespace zpresent

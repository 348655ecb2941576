/*
 * Builds a set of WebGPU objects on a device and puts them into a wire's slots under fixed ids, so
 * that records naming those ids find live objects. SharedObjects::Make creates the objects that
 * several wires can have in common, and FillObjects gives each wire its own reference to them.
 * What a wire writes to, records into or uses up is made anew on each fill. The shared set must
 * come from the same device as the one passed to FillObjects, because WebGPU objects of different
 * devices cannot be combined.
 */
#include "host/src/wire/testing/gpu_objects.h"

#include <utility>

#include "platform/gpu/string_view.h"

namespace zantrel_host::wire::testing {

namespace gpu = zplatform::gpu;

namespace {

// The three vertices reach from -1 to 3 on both axes, so one triangle covers the whole target and
// a draw of 3 vertices fills it with u.color. The pixels therefore tell which uniform offset was
// bound. The assignment to `_` in cs makes the compute entry point use the binding too.
constexpr char kShader[] = R"(
struct U { color: vec4f };
@group(0) @binding(0) var<uniform> u: U;
@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f {
  var p = array<vec2f, 3>(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
  return vec4f(p[i], 0.0, 1.0);
}
@fragment fn fs() -> @location(0) vec4f { return u.color; }
@compute @workgroup_size(1) fn cs() { _ = u.color; }
)";

// Shared by the finished bundle and the open bundle encoders, which keeps both in line with the
// render pipeline's single kTargetFormat target and sample count of 1. The result points at
// kTargetFormat rather than at a local, so it stays usable after the return.
WGPURenderBundleEncoderDescriptor BundleEncoderDescriptor() {
  WGPURenderBundleEncoderDescriptor desc{};
  desc.colorFormatCount = 1;
  desc.colorFormats = &kTargetFormat;
  desc.sampleCount = 1;
  return desc;
}

// A handle adopts the reference it is built from, as with the fresh results of the create calls.
// The extra reference must therefore be taken first, or two handles would release the same one.
template <typename Handle, void (*kAddRef)(decltype(std::declval<Handle>().get()))>
Handle Share(const Handle& handle) {
  kAddRef(handle.get());
  return Handle(handle.get());
}

}  // namespace

// The order follows the dependencies: the bind group layout goes into the pipeline layout, and
// that together with the shader module into both pipelines. The descriptors point at locals, which
// only need to live until their create call returns.
SharedObjects SharedObjects::Make(WGPUDevice device) {
  SharedObjects set;
  set.sampler_ = gpu::SamplerHandle(wgpuDeviceCreateSampler(device, nullptr));

  WGPUBindGroupLayoutEntry layout_entry{};
  layout_entry.binding = 0;
  // One layout serves the render and the compute pipeline, so the buffer has to be visible in all
  // three stages.
  layout_entry.visibility =
      WGPUShaderStage_Vertex | WGPUShaderStage_Fragment | WGPUShaderStage_Compute;
  layout_entry.buffer.type = WGPUBufferBindingType_Uniform;
  // With a dynamic offset one bind group can reach both colours, at 0 and at 256. In return, each
  // time the group is set exactly one offset must be given.
  layout_entry.buffer.hasDynamicOffset = true;
  // 16 bytes is the size of the vec4f in U, and also the size that FillObjects binds.
  layout_entry.buffer.minBindingSize = 16;
  WGPUBindGroupLayoutDescriptor bgl_desc{};
  bgl_desc.entryCount = 1;
  bgl_desc.entries = &layout_entry;
  set.bgl_ = gpu::BindGroupLayoutHandle(wgpuDeviceCreateBindGroupLayout(device, &bgl_desc));
  const WGPUBindGroupLayout layouts[] = {set.bgl_.get()};
  WGPUPipelineLayoutDescriptor pl_desc{};
  pl_desc.bindGroupLayoutCount = 1;
  pl_desc.bindGroupLayouts = layouts;
  set.pipeline_layout_ =
      gpu::PipelineLayoutHandle(wgpuDeviceCreatePipelineLayout(device, &pl_desc));

  WGPUShaderSourceWGSL wgsl{};
  wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
  wgsl.code = gpu::ToWgpuStringView(kShader);
  WGPUShaderModuleDescriptor module_desc{};
  // The WGSL source travels as a chained struct, recognised by its sType.
  module_desc.nextInChain = &wgsl.chain;
  set.module_ = gpu::ShaderModuleHandle(wgpuDeviceCreateShaderModule(device, &module_desc));

  WGPUColorTargetState target{};
  target.format = kTargetFormat;
  // The zeroed struct would mean a write mask of none, and draws would leave the target unchanged.
  target.writeMask = WGPUColorWriteMask_All;
  WGPUFragmentState fragment{};
  fragment.module = set.module_.get();
  fragment.entryPoint = gpu::ToWgpuStringView("fs");
  fragment.targetCount = 1;
  fragment.targets = &target;
  WGPURenderPipelineDescriptor render_desc{};
  render_desc.layout = set.pipeline_layout_.get();
  render_desc.vertex.module = set.module_.get();
  render_desc.vertex.entryPoint = gpu::ToWgpuStringView("vs");
  render_desc.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  render_desc.primitive.frontFace = WGPUFrontFace_CCW;
  render_desc.primitive.cullMode = WGPUCullMode_None;
  render_desc.multisample.count = 1;
  // As with the write mask, the zero from the initialiser would discard every sample.
  render_desc.multisample.mask = 0xffffffff;
  render_desc.fragment = &fragment;
  set.render_ = gpu::RenderPipelineHandle(wgpuDeviceCreateRenderPipeline(device, &render_desc));

  WGPUComputePipelineDescriptor compute_desc{};
  compute_desc.layout = set.pipeline_layout_.get();
  compute_desc.compute.module = set.module_.get();
  compute_desc.compute.entryPoint = gpu::ToWgpuStringView("cs");
  set.compute_ =
      gpu::ComputePipelineHandle(wgpuDeviceCreateComputePipeline(device, &compute_desc));

  // Finishing uses the encoder up, so this one is a local that yields an empty bundle. The encoder
  // left open for recording is made per wire in FillObjects.
  const WGPURenderBundleEncoderDescriptor bundle_desc = BundleEncoderDescriptor();
  gpu::RenderBundleEncoderHandle bundle_source(
      wgpuDeviceCreateRenderBundleEncoder(device, &bundle_desc));
  set.bundle_ = gpu::RenderBundleHandle(wgpuRenderBundleEncoderFinish(bundle_source.get(), nullptr));
  return set;
}

void FillObjects(Wire& wire, WGPUDevice device, WGPUQueue queue, const SharedObjects& shared) {
  WGPUBufferDescriptor buffer_desc{};
  // CopyDst is what permits the two queue writes below; the other usages let the same buffer serve
  // as vertex, index, indirect and uniform data.
  buffer_desc.usage = WGPUBufferUsage_Vertex | WGPUBufferUsage_Index | WGPUBufferUsage_Indirect |
                      WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
  // With a 16-byte binding, offset 256 ends at 272 and fits, while the next multiple of 256, 512,
  // is already past the end.
  buffer_desc.size = 512;
  gpu::BufferHandle buffer(wgpuDeviceCreateBuffer(device, &buffer_desc));
  wgpuQueueWriteBuffer(queue, buffer.get(), 0, kColorAt0, sizeof kColorAt0);
  wgpuQueueWriteBuffer(queue, buffer.get(), 256, kColorAt256, sizeof kColorAt256);

  WGPUTextureDescriptor texture_desc{};
  texture_desc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc |
                       WGPUTextureUsage_TextureBinding;
  texture_desc.dimension = WGPUTextureDimension_2D;
  texture_desc.size = {kTargetSize, kTargetSize, 1};
  texture_desc.format = kTargetFormat;
  texture_desc.mipLevelCount = 1;
  texture_desc.sampleCount = 1;
  gpu::TextureHandle texture(wgpuDeviceCreateTexture(device, &texture_desc));
  gpu::TextureViewHandle view(wgpuTextureCreateView(texture.get(), nullptr));
  // Made from the same descriptor as the plain texture, so the two slots differ only in the flag
  // set below.
  gpu::TextureHandle swapchain_texture(wgpuDeviceCreateTexture(device, &texture_desc));

  WGPUBindGroupEntry group_entry{};
  group_entry.binding = 0;
  group_entry.buffer = buffer.get();
  // Binding the whole buffer would leave no room for any dynamic offset but 0.
  group_entry.size = 16;
  WGPUBindGroupDescriptor group_desc{};
  group_desc.layout = shared.bgl_.get();
  group_desc.entryCount = 1;
  group_desc.entries = &group_entry;
  gpu::BindGroupHandle group(wgpuDeviceCreateBindGroup(device, &group_desc));

  // A finished encoder cannot record again, so it serves only to produce an empty command buffer,
  // and kEncoderId gets a fresh one below.
  gpu::CommandEncoderHandle finished(wgpuDeviceCreateCommandEncoder(device, nullptr));
  gpu::CommandBufferHandle commands(wgpuCommandEncoderFinish(finished.get(), nullptr));

  WGPUQuerySetDescriptor query_desc{};
  query_desc.type = WGPUQueryType_Occlusion;
  // Valid query indices are 0 to 3.
  query_desc.count = 4;
  gpu::QuerySetHandle queries(wgpuDeviceCreateQuerySet(device, &query_desc));

  const WGPURenderBundleEncoderDescriptor bundle_desc = BundleEncoderDescriptor();
  // Objects made in this call are moved into their slots, whereas the shared ones go through
  // Share(), as `shared` is const and must stay whole for the next wire.
  wire.SetSlot(kBufferId, std::move(buffer));
  wire.SetSlot(kTextureId, TextureSlot{std::move(texture), false});
  wire.SetSlot(kViewId, std::move(view));
  wire.SetSlot(kSamplerId, Share<gpu::SamplerHandle, wgpuSamplerAddRef>(shared.sampler_));
  wire.SetSlot(kBindGroupLayoutId,
               Share<gpu::BindGroupLayoutHandle, wgpuBindGroupLayoutAddRef>(shared.bgl_));
  wire.SetSlot(kPipelineLayoutId, Share<gpu::PipelineLayoutHandle, wgpuPipelineLayoutAddRef>(
                                      shared.pipeline_layout_));
  wire.SetSlot(kBindGroupId, std::move(group));
  wire.SetSlot(kShaderModuleId,
               Share<gpu::ShaderModuleHandle, wgpuShaderModuleAddRef>(shared.module_));
  wire.SetSlot(kRenderPipelineId,
               Share<gpu::RenderPipelineHandle, wgpuRenderPipelineAddRef>(shared.render_));
  wire.SetSlot(kComputePipelineId,
               Share<gpu::ComputePipelineHandle, wgpuComputePipelineAddRef>(shared.compute_));
  wire.SetSlot(kEncoderId,
               gpu::CommandEncoderHandle(wgpuDeviceCreateCommandEncoder(device, nullptr)));
  wire.SetSlot(kCommandBufferId, std::move(commands));
  wire.SetSlot(kBundleEncoderId, gpu::RenderBundleEncoderHandle(
                                     wgpuDeviceCreateRenderBundleEncoder(device, &bundle_desc)));
  wire.SetSlot(kBundleId, Share<gpu::RenderBundleHandle, wgpuRenderBundleAddRef>(shared.bundle_));
  wire.SetSlot(kQuerySetId, std::move(queries));
  // The flag is true here and false for kTextureId, which is how the wire's slots tell the two
  // textures apart.
  wire.SetSlot(kSwapchainTextureId, TextureSlot{std::move(swapchain_texture), true});
}

void FillObjects(Wire& wire, WGPUDevice device, WGPUQueue queue) {
  // The temporary set is gone once the call returns; the slots stay valid because Share() gave
  // them references of their own.
  FillObjects(wire, device, queue, SharedObjects::Make(device));
}

}  // namespace zantrel_host::wire::testing

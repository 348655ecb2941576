/*
 * Records the GPU work for frame generation: full-target draws that copy motion, blend two frames
 * or blit, plus plain texture copies. Each Record function fetches a cached pipeline and passes it
 * to Draw, which binds the inputs in order and draws one triangle. Pipelines are cached per
 * device, and those for blending and blitting also per target format, in a process-wide list
 * behind a mutex. The lock covers only the lookup or creation; recording happens outside it.
 * Nothing is submitted here, so the caller must finish and submit the encoder.
 */
#include "platform/vendor/testing/standin_framegen_passes.h"

#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zstandin {
namespace {

// Three vertices make one triangle larger than the target: indices 0, 1 and 2 land at (-1,-1),
// (3,-1) and (-1,3), which covers the whole clip square without a vertex buffer.
constexpr std::string_view kFullscreen = R"(
@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f {
  let uv = vec2f(f32((i << 1u) & 2u), f32(i & 2u));
  return vec4f(uv * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Copies texel for texel and keeps only x and y, so the source may have any float-readable format
// while the result has the two channels of kMotionFormat.
constexpr std::string_view kMotionCopy = R"(
@group(0) @binding(0) var motion: texture_2d<f32>;
@fragment fn fs(@builtin(position) frag: vec4f) -> @location(0) vec4f {
  return vec4f(textureLoad(motion, vec2i(frag.xy), 0).xy, 0.0, 0.0);
}
)";

// Reads the source texel at the target pixel's own coordinates, so nothing is scaled.
constexpr std::string_view kBlit = R"(
@group(0) @binding(0) var source: texture_2d<f32>;
@fragment fn fs(@builtin(position) frag: vec4f) -> @location(0) vec4f {
  return textureLoad(source, vec2i(frag.xy), 0);
}
)";

// Moves both frames half the motion towards the middle. At x = 100 with m = 8 it averages previous
// at 104 and current at 96. Motion is looked up at render scale: with a 1280 render and 1920
// display width, pixel 100 reads texel 67. The four vec2f members of Params take 32 bytes and must
// match the array that RecordGenerate fills.
constexpr std::string_view kGenerate = R"(
struct Params { scale: vec2f, render: vec2f, display: vec2f, unused: vec2f }
@group(0) @binding(0) var previous: texture_2d<f32>;
@group(0) @binding(1) var current: texture_2d<f32>;
@group(0) @binding(2) var motion: texture_2d<f32>;
@group(0) @binding(3) var<uniform> p: Params;
fn at(t: texture_2d<f32>, pos: vec2f) -> vec4f {
  let last = vec2i(textureDimensions(t)) - 1;
  return textureLoad(t, clamp(vec2i(floor(pos + 0.5)), vec2i(0), last), 0);
}
@fragment fn fs(@builtin(position) frag: vec4f) -> @location(0) vec4f {
  let x = floor(frag.xy);
  let last = vec2i(textureDimensions(motion)) - 1;
  let at_render = clamp(vec2i((x + 0.5) * p.render / p.display), vec2i(0), last);
  let m = textureLoad(motion, at_render, 0).xy * p.scale;
  return 0.5 * (at(previous, x + 0.5 * m) + at(current, x - 0.5 * m));
}
)";


// The view does not own its text, which must stay alive until the API call using it returns. The
// length is passed along, so no terminator is needed.
WGPUStringView View(std::string_view text) { return {text.data(), text.size()}; }

// Pipelines are made once per device (and target format); a reference to the device is held, so
// the address is never another device's.
struct Pipelines {
  WGPUDevice device;
  // Shared by the motion copy and the blit, as both bind one texture at 0.
  WGPUBindGroupLayout copy_layout;
  WGPURenderPipeline copy;
  WGPUBindGroupLayout generate_layout;
  std::vector<std::pair<WGPUTextureFormat, WGPURenderPipeline>> generate;
  std::vector<std::pair<WGPUTextureFormat, WGPURenderPipeline>> blit;
};

// Guards PipelinesList and everything in it; the functions that return a PassPipeline to Draw's
// callers take it.
std::mutex& PipelinesMutex() {
  static std::mutex mutex;
  return mutex;
}
// Adding a device can move the elements, so a reference into the list must not be kept after the
// mutex is released.
std::vector<Pipelines>& PipelinesList() {
  static std::vector<Pipelines> list;
  return list;
}

// Textures take bindings 0 to textures - 1 and the uniform the next one. The array has four
// entries, so at most three textures fit beside a uniform.
WGPUBindGroupLayout Layout(WGPUDevice device, uint32_t textures, bool uniform) {
  WGPUBindGroupLayoutEntry entries[4] = {};
  for (uint32_t i = 0; i < textures; ++i) {
    entries[i].binding = i;
    entries[i].visibility = WGPUShaderStage_Fragment;
    // The 32-bit float motion format is not filterable by default in WebGPU. The shaders read with
    // textureLoad and need no sampler, so the unfilterable type suits all inputs.
    entries[i].texture.sampleType = WGPUTextureSampleType_UnfilterableFloat;
    entries[i].texture.viewDimension = WGPUTextureViewDimension_2D;
  }
  if (uniform) {
    entries[textures].binding = textures;
    entries[textures].visibility = WGPUShaderStage_Fragment;
    entries[textures].buffer.type = WGPUBufferBindingType_Uniform;
  }
  WGPUBindGroupLayoutDescriptor desc{};
  desc.entryCount = textures + (uniform ? 1 : 0);
  desc.entries = entries;
  return wgpuDeviceCreateBindGroupLayout(device, &desc);
}

WGPURenderPipeline Pipeline(WGPUDevice device, WGPUBindGroupLayout layout,
                            std::string_view fragment, WGPUTextureFormat format) {
  // Both entry points go into one module. The string must outlive the module creation below,
  // because `wgsl.code` only points into it.
  const std::string code = std::string(kFullscreen) + std::string(fragment);
  WGPUShaderSourceWGSL wgsl{};
  wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
  wgsl.code = View(code);
  WGPUShaderModuleDescriptor module_desc{};
  module_desc.nextInChain = &wgsl.chain;
  WGPUShaderModule module = wgpuDeviceCreateShaderModule(device, &module_desc);
  WGPUPipelineLayoutDescriptor layout_desc{};
  layout_desc.bindGroupLayoutCount = 1;
  layout_desc.bindGroupLayouts = &layout;
  WGPUPipelineLayout pipeline_layout = wgpuDeviceCreatePipelineLayout(device, &layout_desc);
  WGPUColorTargetState target{};
  // A render pipeline is tied to its colour format, which is why callers cache one for each target
  // format.
  target.format = format;
  target.writeMask = WGPUColorWriteMask_All;
  WGPUFragmentState fragment_state{};
  fragment_state.module = module;
  fragment_state.entryPoint = View("fs");
  fragment_state.targetCount = 1;
  fragment_state.targets = &target;
  WGPURenderPipelineDescriptor desc{};
  desc.layout = pipeline_layout;
  desc.vertex.module = module;
  desc.vertex.entryPoint = View("vs");
  desc.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  desc.multisample.count = 1;
  desc.multisample.mask = 0xFFFFFFFFu;
  desc.fragment = &fragment_state;
  WGPURenderPipeline pipeline = wgpuDeviceCreateRenderPipeline(device, &desc);
  // The pipeline keeps what it needs of the layout and module, so these local references can go.
  wgpuPipelineLayoutRelease(pipeline_layout);
  wgpuShaderModuleRelease(module);
  return pipeline;
}

// The caller must hold PipelinesMutex, both for the search and for using the returned reference.
Pipelines& PipelinesFor(WGPUDevice device) {
  for (Pipelines& p : PipelinesList()) {
    if (p.device == device) return p;
  }
  // The initialisers follow the member order. Only the motion copy is built now, since its target
  // format is fixed; the two per-format lists start empty.
  Pipelines made{device, Layout(device, 1, false), nullptr, Layout(device, 3, true), {}, {}};
  made.copy = Pipeline(device, made.copy_layout, kMotionCopy, kMotionFormat);
  // This reference is never given back, so a new device cannot reuse the address and match a stale
  // entry.
  wgpuDeviceAddRef(device);
  PipelinesList().push_back(std::move(made));
  return PipelinesList().back();
}

// What a pass draws with; both live as long as the process.
struct PassPipeline {
  WGPURenderPipeline pipeline;
  WGPUBindGroupLayout layout;
};

// Returns copies of the handles, which stay usable after the lock is released even if the list
// grows.
PassPipeline CopyPipeline(WGPUDevice device) {
  std::lock_guard lock(PipelinesMutex());
  Pipelines& p = PipelinesFor(device);
  return {p.copy, p.copy_layout};
}

// A pipeline of `list` for `format`, made on first use.
PassPipeline ForFormat(WGPUDevice device,
                       std::vector<std::pair<WGPUTextureFormat, WGPURenderPipeline>>& list,
                       WGPUBindGroupLayout layout, std::string_view fragment,
                       WGPUTextureFormat format) {
  // Runs under the caller's lock. `layout` and `fragment` must be the ones that belong to `list`,
  // since a cached pipeline is returned with whatever layout was passed in.
  for (const auto& [made_for, pipeline] : list) {
    if (made_for == format) return {pipeline, layout};
  }
  WGPURenderPipeline pipeline = Pipeline(device, layout, fragment, format);
  list.emplace_back(format, pipeline);
  return {pipeline, layout};
}

PassPipeline GeneratePipeline(WGPUDevice device, WGPUTextureFormat format) {
  std::lock_guard lock(PipelinesMutex());
  Pipelines& p = PipelinesFor(device);
  return ForFormat(device, p.generate, p.generate_layout, kGenerate, format);
}

PassPipeline BlitPipeline(WGPUDevice device, WGPUTextureFormat format) {
  std::lock_guard lock(PipelinesMutex());
  Pipelines& p = PipelinesFor(device);
  return ForFormat(device, p.blit, p.copy_layout, kBlit, format);
}

// Draws `pass` over all of `target` with `textures` (and `uniform`, when given) bound in order.
void Draw(WGPUDevice device, WGPUCommandEncoder encoder, const PassPipeline& pass,
          WGPUTexture target, std::initializer_list<WGPUTexture> textures, const void* uniform,
          size_t uniform_size) {
  // The views are kept in a list so they can be released after recording.
  std::vector<WGPUTextureView> views;
  std::vector<WGPUBindGroupEntry> entries;
  for (WGPUTexture texture : textures) {
    views.push_back(wgpuTextureCreateView(texture, nullptr));
    WGPUBindGroupEntry entry{};
    // The binding number is the count of entries so far, so the argument order decides which
    // shader variable each texture reaches.
    entry.binding = static_cast<uint32_t>(entries.size());
    entry.textureView = views.back();
    entries.push_back(entry);
  }
  WGPUBuffer buffer = nullptr;
  if (uniform != nullptr) {
    WGPUBufferDescriptor buffer_desc{};
    buffer_desc.usage = WGPUBufferUsage_Uniform;
    buffer_desc.size = uniform_size;
    // Mapping at creation lets the values be written directly, with no queue write or copy usage.
    // A new buffer for each draw also keeps draws recorded earlier from seeing later values.
    buffer_desc.mappedAtCreation = true;
    buffer = wgpuDeviceCreateBuffer(device, &buffer_desc);
    std::memcpy(wgpuBufferGetMappedRange(buffer, 0, uniform_size), uniform, uniform_size);
    // Must come before the commands are submitted, as a mapped buffer cannot be used by the GPU.
    wgpuBufferUnmap(buffer);
    WGPUBindGroupEntry entry{};
    // The uniform follows the textures, as in Layout: binding 3 for the blend's three inputs.
    entry.binding = static_cast<uint32_t>(entries.size());
    entry.buffer = buffer;
    entry.size = uniform_size;
    entries.push_back(entry);
  }
  WGPUBindGroupDescriptor group_desc{};
  group_desc.layout = pass.layout;
  group_desc.entryCount = entries.size();
  group_desc.entries = entries.data();
  WGPUBindGroup group = wgpuDeviceCreateBindGroup(device, &group_desc);

  WGPUTextureView target_view = wgpuTextureCreateView(target, nullptr);
  WGPURenderPassColorAttachment attachment{};
  attachment.view = target_view;
  // WebGPU requires the undefined value for a 2D attachment; a zero-initialised field would mean
  // slice 0.
  attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  // The triangle covers every pixel, so the old contents need not be loaded.
  attachment.loadOp = WGPULoadOp_Clear;
  attachment.storeOp = WGPUStoreOp_Store;
  WGPURenderPassDescriptor pass_desc{};
  pass_desc.colorAttachmentCount = 1;
  pass_desc.colorAttachments = &attachment;
  WGPURenderPassEncoder render = wgpuCommandEncoderBeginRenderPass(encoder, &pass_desc);
  wgpuRenderPassEncoderSetPipeline(render, pass.pipeline);
  wgpuRenderPassEncoderSetBindGroup(render, 0, group, 0, nullptr);
  wgpuRenderPassEncoderDraw(render, 3, 1, 0, 0);
  wgpuRenderPassEncoderEnd(render);
  // The recorded commands hold their own references, so the objects made for this draw can be
  // released before the encoder is submitted.
  wgpuRenderPassEncoderRelease(render);
  wgpuTextureViewRelease(target_view);
  wgpuBindGroupRelease(group);
  if (buffer != nullptr) wgpuBufferRelease(buffer);
  for (WGPUTextureView view : views) wgpuTextureViewRelease(view);
}


}  // namespace

// The caller owns the returned texture and must release it.
WGPUTexture MakeTexture(WGPUDevice device, WGPUTextureFormat format, uint32_t width,
                        uint32_t height, WGPUTextureUsage usage) {
  WGPUTextureDescriptor desc{};
  desc.usage = usage;
  desc.dimension = WGPUTextureDimension_2D;
  desc.size = {width, height, 1};
  desc.format = format;
  desc.mipLevelCount = 1;
  desc.sampleCount = 1;
  return wgpuDeviceCreateTexture(device, &desc);
}

uint64_t BytesOf(WGPUTextureFormat format, uint32_t width, uint32_t height) {
  // Motion texels count as 8 bytes, two 32-bit floats, and all other formats as 4. The 64-bit
  // factor comes first, so the product is not cut to 32 bits; a 1280x720 motion texture gives
  // 7372800.
  const uint64_t texel = format == kMotionFormat ? 8 : 4;
  return texel * width * height;
}

// Copies the full size of `from`. WebGPU needs copy-source usage on it, copy-destination usage on
// `to` and copy-compatible formats.
void CopyTexture(WGPUCommandEncoder encoder, WGPUTexture from, WGPUTexture to) {
  WGPUTexelCopyTextureInfo source{};
  source.texture = from;
  source.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyTextureInfo destination{};
  destination.texture = to;
  destination.aspect = WGPUTextureAspect_All;
  const WGPUExtent3D size{wgpuTextureGetWidth(from), wgpuTextureGetHeight(from), 1};
  wgpuCommandEncoderCopyTextureToTexture(encoder, &source, &destination, &size);
}

// `copy` must have kMotionFormat, the format this pipeline was built for, and be usable as a
// render attachment.
void RecordMotionCopy(WGPUDevice device, WGPUCommandEncoder encoder, WGPUTexture motion,
                      WGPUTexture copy) {
  Draw(device, encoder, CopyPipeline(device), copy, {motion}, nullptr, 0);
}

void RecordGenerate(WGPUDevice device, WGPUCommandEncoder encoder, const GenerateParams& params,
                    WGPUTexture previous, WGPUTexture current, WGPUTexture motion,
                    WGPUTexture output) {
  // The order follows Params in the shader: scale, render size, display size, then two floats of
  // padding. The output's own size serves as the display size.
  const float values[8] = {params.scale_x,  params.scale_y, params.render_width,
                           params.render_height, float(wgpuTextureGetWidth(output)),
                           float(wgpuTextureGetHeight(output)), 0, 0};
  // The texture order matches bindings 0 to 2. The output must not be one of the inputs, because a
  // pass cannot read the texture it draws to.
  Draw(device, encoder, GeneratePipeline(device, wgpuTextureGetFormat(output)), output,
       {previous, current, motion}, values, sizeof values);
}

// Unlike CopyTexture, this goes through the shader's float values, so source and target may differ
// in format, such as in channel order.
void RecordBlit(WGPUDevice device, WGPUCommandEncoder encoder, WGPUTexture source,
                WGPUTexture target) {
  Draw(device, encoder, BlitPipeline(device, wgpuTextureGetFormat(target)), target, {source},
       nullptr, 0);
}

}  // namespace zstandin

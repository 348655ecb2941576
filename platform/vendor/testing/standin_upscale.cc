/*
 * Records a compute pass that resamples the top-left part of one texture into the whole of
 * another. The pipeline and its bind group layout are built once per device and kept in a
 * process-wide list under a mutex. RecordUpscale looks them up and builds them itself when absent,
 * so calling PrepareUpscale first only moves that cost earlier. The uniform buffer, views and bind
 * group are made anew for each recording. Nothing is submitted here: the work runs when the caller
 * finishes and submits the encoder.
 */
#include "platform/vendor/testing/standin_upscale.h"

#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

namespace zstandin {
namespace {

// With 2 input and 4 output texels and no jitter, output texel 1 maps to 1.5 * 2 / 4 - 0.5 = 0.25:
// three quarters of input texel 0 and one quarter of texel 1. Texel 0 maps to -0.25, where both
// neighbours clamp to texel 0.
constexpr std::string_view kShader = R"(
struct Params { jitter: vec2f, in_size: vec2f, out_size: vec2f, unused: vec2f }
@group(0) @binding(0) var color: texture_2d<f32>;
@group(0) @binding(1) var output: texture_storage_2d<rgba8unorm, write>;
@group(0) @binding(2) var<uniform> p: Params;

@compute @workgroup_size(8, 8)
fn main(@builtin(global_invocation_id) id: vec3u) {
  if (f32(id.x) >= p.out_size.x || f32(id.y) >= p.out_size.y) { return; }
  let pos = (vec2f(id.xy) + 0.5) * p.in_size / p.out_size - 0.5 - p.jitter;
  let base = floor(pos);
  let w = pos - base;
  let last = vec2i(p.in_size) - 1;
  let a = clamp(vec2i(base), vec2i(0), last);
  let b = clamp(vec2i(base) + 1, vec2i(0), last);
  let top = mix(textureLoad(color, a, 0), textureLoad(color, vec2i(b.x, a.y), 0), w.x);
  let bottom = mix(textureLoad(color, vec2i(a.x, b.y), 0), textureLoad(color, b, 0), w.x);
  textureStore(output, vec2i(id.xy), mix(top, bottom, w.y));
}
)";

struct Prepared {
  WGPUDevice device;  // a reference is held, so the address is never another device's
  WGPUComputePipeline pipeline;
  WGPUBindGroupLayout layout;
};

std::mutex& PreparedMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<Prepared>& PreparedList() {
  static std::vector<Prepared> list;
  return list;
}

// The lock is held across the build, so two threads cannot both build for one device. The result
// is a copy because a later push_back may move the list's elements; its handles still belong to
// the list, so callers must not release them.
Prepared PreparedFor(WGPUDevice device) {
  std::lock_guard lock(PreparedMutex());
  for (const Prepared& p : PreparedList()) {
    if (p.device == device) return p;
  }
  WGPUShaderSourceWGSL wgsl{};
  wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
  wgsl.code = {kShader.data(), kShader.size()};
  WGPUShaderModuleDescriptor module_desc{};
  module_desc.nextInChain = &wgsl.chain;
  WGPUShaderModule module = wgpuDeviceCreateShaderModule(device, &module_desc);
  WGPUComputePipelineDescriptor desc{};
  desc.compute.module = module;
  desc.compute.entryPoint = {"main", 4};
  Prepared made{device, wgpuDeviceCreateComputePipeline(device, &desc), nullptr};
  // The descriptor names no layout, so WebGPU derives one from the shader, and bind groups must be
  // made from that one.
  made.layout = wgpuComputePipelineGetBindGroupLayout(made.pipeline, 0);
  wgpuShaderModuleRelease(module);
  wgpuDeviceAddRef(device);
  PreparedList().push_back(made);
  return made;
}

}  // namespace

void PrepareUpscale(WGPUDevice device) {
  if (device != nullptr) (void)PreparedFor(device);
}

void RecordUpscale(WGPUDevice device, WGPUCommandEncoder encoder, WGPUTexture color,
                   WGPUTexture output, uint32_t in_width, uint32_t in_height, float jitter_x,
                   float jitter_y) {
  if (device == nullptr || encoder == nullptr || color == nullptr || output == nullptr) return;
  const Prepared prepared = PreparedFor(device);
  const uint32_t out_width = wgpuTextureGetWidth(output);
  const uint32_t out_height = wgpuTextureGetHeight(output);
  // The order and the 32 bytes must match Params in the shader; the two zeros fill its last
  // member.
  const float params[8] = {jitter_x, jitter_y, float(in_width), float(in_height),
                           float(out_width), float(out_height), 0, 0};
  WGPUBufferDescriptor buffer_desc{};
  buffer_desc.usage = WGPUBufferUsage_Uniform;
  buffer_desc.size = sizeof params;
  // Mapping at creation lets the values be written without a queue or a copy usage.
  buffer_desc.mappedAtCreation = true;
  WGPUBuffer buffer = wgpuDeviceCreateBuffer(device, &buffer_desc);
  std::memcpy(wgpuBufferGetMappedRange(buffer, 0, sizeof params), params, sizeof params);
  wgpuBufferUnmap(buffer);

  WGPUTextureView color_view = wgpuTextureCreateView(color, nullptr);
  WGPUTextureView output_view = wgpuTextureCreateView(output, nullptr);
  WGPUBindGroupEntry entries[3] = {};
  entries[0].binding = 0;
  entries[0].textureView = color_view;
  entries[1].binding = 1;
  entries[1].textureView = output_view;
  entries[2].binding = 2;
  entries[2].buffer = buffer;
  entries[2].size = sizeof params;
  WGPUBindGroupDescriptor group_desc{};
  group_desc.layout = prepared.layout;
  group_desc.entryCount = 3;
  group_desc.entries = entries;
  WGPUBindGroup group = wgpuDeviceCreateBindGroup(device, &group_desc);

  WGPUComputePassEncoder pass = wgpuCommandEncoderBeginComputePass(encoder, nullptr);
  wgpuComputePassEncoderSetPipeline(pass, prepared.pipeline);
  wgpuComputePassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
  // Rounds up to whole 8x8 groups: a width of 1921 gives 241 groups covering 1928 texels, and the
  // shader returns early for the 7 beyond the edge.
  wgpuComputePassEncoderDispatchWorkgroups(pass, (out_width + 7) / 8, (out_height + 7) / 8, 1);
  wgpuComputePassEncoderEnd(pass);
  wgpuComputePassEncoderRelease(pass);
  wgpuBindGroupRelease(group);
  wgpuTextureViewRelease(output_view);
  wgpuTextureViewRelease(color_view);
  wgpuBufferRelease(buffer);
}

}  // namespace zstandin

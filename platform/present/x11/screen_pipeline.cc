/*
 * Turns a WGSL text into a render pipeline and hands it back with the layout of its bind group 0.
 * The caller owns both handles and builds its bind groups from that layout.
 */
#include "platform/present/x11/screen_pipeline.h"

#include "platform/gpu/string_view.h"

namespace zpresent {

ScreenPipeline CreateScreenPipeline(WGPUDevice device, std::string_view wgsl,
                                    std::string_view label, WGPUTextureFormat format,
                                    const WGPUBlendState* blend,
                                    const WGPUVertexBufferLayout* instances) {
  WGPUShaderSourceWGSL source{};
  source.chain.sType = WGPUSType_ShaderSourceWGSL;
  source.code = zplatform::gpu::ToWgpuStringView(wgsl);
  WGPUShaderModuleDescriptor module_descriptor{};
  module_descriptor.nextInChain = &source.chain;
  module_descriptor.label = zplatform::gpu::ToWgpuStringView(label);
  zplatform::gpu::ShaderModuleHandle module(
      wgpuDeviceCreateShaderModule(device, &module_descriptor));

  WGPUColorTargetState color{};
  color.format = format;
  // Without a blend state the shader's output replaces what the target holds.
  color.blend = blend;
  // Needed because the zero of an initialised struct means that no channel is written.
  color.writeMask = WGPUColorWriteMask_All;
  WGPUFragmentState fragment{};
  fragment.module = module.get();
  fragment.entryPoint = zplatform::gpu::ToWgpuStringView("fs");
  fragment.targetCount = 1;
  fragment.targets = &color;
  WGPURenderPipelineDescriptor pipeline{};
  pipeline.label = zplatform::gpu::ToWgpuStringView(label);
  pipeline.vertex.module = module.get();
  pipeline.vertex.entryPoint = zplatform::gpu::ToWgpuStringView("vs");
  // Without a layout no vertex buffer is declared, and "vs" has to work from built-in values
  // alone.
  if (instances != nullptr) {
    pipeline.vertex.bufferCount = 1;
    pipeline.vertex.buffers = instances;
  }
  pipeline.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  pipeline.multisample.count = 1;
  pipeline.multisample.mask = 0xFFFFFFFFu;
  pipeline.fragment = &fragment;
  ScreenPipeline made;
  made.pipeline.reset(wgpuDeviceCreateRenderPipeline(device, &pipeline));
  // No pipeline layout was given, so the device derives one from the shader. Bind groups made with
  // a derived layout fit only this pipeline.
  made.layout.reset(wgpuRenderPipelineGetBindGroupLayout(made.pipeline.get(), 0));
  return made;
}

}  // namespace zpresent

// Converted pipeline descriptors on the WebGPU implementation: the enumerations mapped by name
// (webgpu/pipeline_enums.h), the lists that pipeline creation hands over, and the
// implementation's whole render and compute pipeline descriptors. Nothing here validates or
// fails: every fault of the mapped values is the implementation's to find, and the creation
// reports it.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "kestrine/pipelines_gen.h"
#include "platform/gpu/webgpu_gen.h"
#include "webgpu/pipeline_enums.h"

namespace kestrine {

// The enumerations' mapping lives with the vocabulary, shared with the page wire.
using zwebgpu::BlendFactorToCore;
using zwebgpu::BlendOperationToCore;
using zwebgpu::CompareFunctionToCore;
using zwebgpu::CullModeToCore;
using zwebgpu::FrontFaceToCore;
using zwebgpu::IndexFormatToCore;
using zwebgpu::PrimitiveTopologyToCore;
using zwebgpu::StencilOperationToCore;
using zwebgpu::VertexFormatToCore;
using zwebgpu::VertexStepModeToCore;

// The attribute list of one vertex buffer layout: one attribute per entry, in order.
std::vector<WGPUVertexAttribute> VecFromVertexAttributes(
    std::span<const GPUVertexAttribute> attributes);

// One layout per entry, in slot order. An absent entry stays an unused slot (step mode Undefined,
// no attributes) so that later layouts keep their slots. The layouts point into `attributes`,
// which must outlive them.
std::vector<WGPUVertexBufferLayout> CollectVertexBufferLayouts(
    std::span<const std::optional<GPUVertexBufferLayout>> buffers,
    std::vector<std::vector<WGPUVertexAttribute>>& attributes);

// One colour target per entry, in attachment order. An absent entry stays an unused attachment
// (format Undefined); a target without blend has no blend state, not a default one. The targets
// point into `blends`, which must outlive them.
std::vector<WGPUColorTargetState> CollectColorTargets(
    std::span<const std::optional<GPUColorTargetState>> targets,
    std::vector<WGPUBlendState>& blends);

// The overridable constants of one stage, in the converted map's order. The entries borrow the
// names of `constants`.
std::vector<WGPUConstantEntry> CollectPipelineConstants(const Record<double>& constants);

// The implementation's render pipeline descriptor for a converted one, with the storage its
// pointers reach. It borrows the converted descriptor's strings and reads the raw handles of the
// records it names, so both must stay alive while it is used.
class CoreRenderPipelineDescriptor {
 public:
  explicit CoreRenderPipelineDescriptor(const GPURenderPipelineDescriptor& descriptor);
  CoreRenderPipelineDescriptor(const CoreRenderPipelineDescriptor&) = delete;
  CoreRenderPipelineDescriptor& operator=(const CoreRenderPipelineDescriptor&) = delete;

  const WGPURenderPipelineDescriptor& get() const { return descriptor_; }

 private:
  std::vector<WGPUConstantEntry> vertex_constants_;
  std::vector<std::vector<WGPUVertexAttribute>> attributes_;
  std::vector<WGPUVertexBufferLayout> buffers_;
  WGPUDepthStencilState depth_stencil_{};
  std::vector<WGPUConstantEntry> fragment_constants_;
  std::vector<WGPUBlendState> blends_;
  std::vector<WGPUColorTargetState> targets_;
  WGPUFragmentState fragment_{};
  WGPURenderPipelineDescriptor descriptor_{};
};

// The same for compute pipelines.
class CoreComputePipelineDescriptor {
 public:
  explicit CoreComputePipelineDescriptor(const GPUComputePipelineDescriptor& descriptor);
  CoreComputePipelineDescriptor(const CoreComputePipelineDescriptor&) = delete;
  CoreComputePipelineDescriptor& operator=(const CoreComputePipelineDescriptor&) = delete;

  const WGPUComputePipelineDescriptor& get() const { return descriptor_; }

 private:
  std::vector<WGPUConstantEntry> constants_;
  WGPUComputePipelineDescriptor descriptor_{};
};

}  // namespace kestrine

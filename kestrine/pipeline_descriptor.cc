/*
 * Translates converted pipeline descriptors into the WGPU structs, which reach their lists through
 * a raw pointer and a count. Free functions build the value structs and the lists; the two
 * constructors store each list in a member first and then put its size and data pointer into the
 * descriptor. Attributes and blend states need a second level of storage, so their builders fill a
 * vector that the caller owns. Optional parts that are absent become null pointers, Undefined
 * values or the "no string" view.
 */
#include "kestrine/pipeline_descriptor.h"

#include <array>
#include <cstddef>

#include "kestrine/pipeline_layout.h"
#include "kestrine/shader_module.h"
#include "platform/gpu/string_view.h"
#include "webgpu/texture_format.h"

namespace kestrine {
namespace {

// No text: the implementation's "no string" (an absent label or entry point).
constexpr WGPUStringView kNoString = {nullptr, WGPU_STRLEN};

// An empty label counts as no label. Otherwise the view borrows the string's characters, so the
// label must outlive it.
WGPUStringView LabelView(const std::string& label) {
  return label.empty() ? kNoString : zplatform::gpu::ToWgpuStringView(label);
}

// Tests presence, not emptiness, unlike the label: an entry point that was given but is empty
// still goes through as a string, so the implementation can tell it from one left out.
WGPUStringView EntryPointView(const std::optional<std::string>& entry_point) {
  return entry_point ? zplatform::gpu::ToWgpuStringView(*entry_point) : kNoString;
}

WGPUPipelineLayout LayoutOf(const LayoutChoice& choice) {
  // "auto": no layout, so the implementation derives one from the shaders.
  if (choice.is_auto()) return nullptr;
  // Reached once "auto" is ruled out, so the choice holds a reference to look up.
  return RecordOf<pipeline_layout::GPUPipelineLayout>(choice.layout).raw();
}

WGPUShaderModule ModuleOf(ObjectRef module) {
  return RecordOf<shader::GPUShaderModule>(module).raw();
}

WGPUBlendComponent BlendComponentToCore(const GPUBlendComponent& component) {
  // Filled by position: operation, source factor, destination factor. Both factors have the same
  // type, so exchanging them would still compile and silently change the blending.
  return WGPUBlendComponent{BlendOperationToCore(component.operation),
                            BlendFactorToCore(component.srcFactor),
                            BlendFactorToCore(component.dstFactor)};
}

WGPUStencilFaceState StencilFaceToCore(const GPUStencilFaceState& face) {
  // Also by position: compare, fail, depth fail, pass. The last three share a type, so the
  // compiler cannot catch a wrong order.
  return WGPUStencilFaceState{
      CompareFunctionToCore(face.compare), StencilOperationToCore(face.failOp),
      StencilOperationToCore(face.depthFailOp), StencilOperationToCore(face.passOp)};
}

WGPUDepthStencilState DepthStencilToCore(const GPUDepthStencilState& state) {
  WGPUDepthStencilState out{};
  out.format = zwebgpu::TextureFormatToCore(state.format);
  // Three outcomes from an optional bool: the first test asks whether it was given, the second
  // reads its value. Folding absent into false would hide from the implementation that the member
  // was left out.
  out.depthWriteEnabled = !state.depthWriteEnabled   ? WGPUOptionalBool_Undefined
                          : *state.depthWriteEnabled ? WGPUOptionalBool_True
                                                     : WGPUOptionalBool_False;
  out.depthCompare = state.depthCompare ? CompareFunctionToCore(*state.depthCompare)
                                        : WGPUCompareFunction_Undefined;
  out.stencilFront = StencilFaceToCore(state.stencilFront);
  out.stencilBack = StencilFaceToCore(state.stencilBack);
  out.stencilReadMask = state.stencilReadMask;
  out.stencilWriteMask = state.stencilWriteMask;
  out.depthBias = state.depthBias;
  out.depthBiasSlopeScale = state.depthBiasSlopeScale;
  out.depthBiasClamp = state.depthBiasClamp;
  return out;
}

WGPUPrimitiveState PrimitiveToCore(const GPUPrimitiveState& state) {
  WGPUPrimitiveState out{};
  out.topology = PrimitiveTopologyToCore(state.topology);
  // An absent strip format stays distinct from both real index formats, whatever the topology is.
  out.stripIndexFormat = state.stripIndexFormat ? IndexFormatToCore(*state.stripIndexFormat)
                                                : WGPUIndexFormat_Undefined;
  out.frontFace = FrontFaceToCore(state.frontFace);
  out.cullMode = CullModeToCore(state.cullMode);
  out.unclippedDepth = state.unclippedDepth;
  return out;
}

}  // namespace


std::vector<WGPUVertexAttribute> VecFromVertexAttributes(
    std::span<const GPUVertexAttribute> attributes) {
  std::vector<WGPUVertexAttribute> out(attributes.size());
  for (size_t i = 0; i < attributes.size(); ++i) {
    out[i].format = VertexFormatToCore(attributes[i].format);
    out[i].offset = attributes[i].offset;
    out[i].shaderLocation = attributes[i].shaderLocation;
  }
  return out;
}

std::vector<WGPUVertexBufferLayout> CollectVertexBufferLayouts(
    std::span<const std::optional<GPUVertexBufferLayout>> buffers,
    std::vector<std::vector<WGPUVertexAttribute>>& attributes) {
  // Gives every slot its own, at first empty, list before the loop indexes into it. Earlier
  // contents are dropped, so layouts from a previous call with the same vector no longer have
  // valid pointers.
  attributes.assign(buffers.size(), {});
  std::vector<WGPUVertexBufferLayout> out(buffers.size());
  for (size_t slot = 0; slot < buffers.size(); ++slot) {
    WGPUVertexBufferLayout& layout = out[slot];
    if (!buffers[slot]) {
      // The remaining fields keep the zeros from the vector's value-initialisation: stride 0,
      // count 0, null attributes.
      layout.stepMode = WGPUVertexStepMode_Undefined;
      continue;
    }
    attributes[slot] = VecFromVertexAttributes(buffers[slot]->attributes);
    layout.stepMode = VertexStepModeToCore(buffers[slot]->stepMode);
    layout.arrayStride = buffers[slot]->arrayStride;
    // Count and pointer come from the stored list, so the assignment to attributes[slot] has to
    // come first; a pointer into a local list would dangle after the iteration.
    layout.attributeCount = attributes[slot].size();
    layout.attributes = attributes[slot].data();
  }
  return out;
}

std::vector<WGPUColorTargetState> CollectColorTargets(
    std::span<const std::optional<GPUColorTargetState>> targets,
    std::vector<WGPUBlendState>& blends) {
  // Sized in full before the loop because targets take addresses of its elements; growing it on
  // demand could reallocate and leave earlier targets dangling. With three targets of which the
  // last one blends, blends has three elements and element 2 is used.
  blends.assign(targets.size(), {});
  std::vector<WGPUColorTargetState> out(targets.size());
  for (size_t i = 0; i < targets.size(); ++i) {
    WGPUColorTargetState& target = out[i];
    if (!targets[i]) {
      target.format = WGPUTextureFormat_Undefined;
      target.writeMask = WGPUColorWriteMask_None;
      continue;
    }
    target.format = zwebgpu::TextureFormatToCore(targets[i]->format);
    // Copied without masking off unknown bits, which leaves an invalid mask for the implementation
    // to refuse.
    target.writeMask = targets[i]->writeMask;
    if (const std::optional<GPUBlendState>& blend = targets[i]->blend) {
      blends[i].color = BlendComponentToCore(blend->color);
      blends[i].alpha = BlendComponentToCore(blend->alpha);
      // Set in this branch alone; otherwise the pointer stays null from the value-initialisation.
      target.blend = &blends[i];
    }
  }
  return out;
}

std::vector<WGPUConstantEntry> CollectPipelineConstants(const Record<double>& constants) {
  std::vector<WGPUConstantEntry> out(constants.size());
  for (size_t i = 0; i < constants.size(); ++i) {
    out[i].key = zplatform::gpu::ToWgpuStringView(constants[i].first);
    out[i].value = constants[i].second;
  }
  return out;
}

// After construction descriptor_ points into this object's own members, depth_stencil_ and
// fragment_ among them. A member-wise copy would keep pointing into the source object, hence the
// deleted copy operations.
CoreRenderPipelineDescriptor::CoreRenderPipelineDescriptor(
    const GPURenderPipelineDescriptor& descriptor) {
  descriptor_.label = LabelView(descriptor.label);
  descriptor_.layout = LayoutOf(descriptor.layout);

  const GPUVertexState& vertex = descriptor.vertex;
  vertex_constants_ = CollectPipelineConstants(vertex.constants);
  // Fills attributes_ as well, which the layouts in buffers_ point into; neither vector may change
  // afterwards.
  buffers_ = CollectVertexBufferLayouts(vertex.buffers, attributes_);
  descriptor_.vertex.module = ModuleOf(vertex.module);
  descriptor_.vertex.entryPoint = EntryPointView(vertex.entryPoint);
  descriptor_.vertex.constantCount = vertex_constants_.size();
  // For an empty list the pointer may or may not be null; the count of 0 is what matters.
  descriptor_.vertex.constants = vertex_constants_.data();
  descriptor_.vertex.bufferCount = buffers_.size();
  descriptor_.vertex.buffers = buffers_.data();

  descriptor_.primitive = PrimitiveToCore(descriptor.primitive);

  // Without this state the descriptor's pointer stays null, and the zeroed member is never handed
  // over.
  if (descriptor.depthStencil) {
    depth_stencil_ = DepthStencilToCore(*descriptor.depthStencil);
    descriptor_.depthStencil = &depth_stencil_;
  }

  descriptor_.multisample.count = descriptor.multisample.count;
  descriptor_.multisample.mask = descriptor.multisample.mask;
  descriptor_.multisample.alphaToCoverageEnabled = descriptor.multisample.alphaToCoverageEnabled;

  // A pipeline without a fragment stage keeps a null pointer here, and no fragment module is
  // looked up.
  if (descriptor.fragment) {
    const GPUFragmentState& fragment = *descriptor.fragment;
    fragment_constants_ = CollectPipelineConstants(fragment.constants);
    // blends_ has to be a member too, since the targets point at its elements for as long as the
    // descriptor is used.
    targets_ = CollectColorTargets(fragment.targets, blends_);
    fragment_.module = ModuleOf(fragment.module);
    fragment_.entryPoint = EntryPointView(fragment.entryPoint);
    fragment_.constantCount = fragment_constants_.size();
    fragment_.constants = fragment_constants_.data();
    fragment_.targetCount = targets_.size();
    fragment_.targets = targets_.data();
    descriptor_.fragment = &fragment_;
  }
}

// Compute has a single stage embedded by value in the descriptor, so the constants are the one
// list that needs storage here.
CoreComputePipelineDescriptor::CoreComputePipelineDescriptor(
    const GPUComputePipelineDescriptor& descriptor) {
  descriptor_.label = LabelView(descriptor.label);
  descriptor_.layout = LayoutOf(descriptor.layout);
  constants_ = CollectPipelineConstants(descriptor.compute.constants);
  descriptor_.compute.module = ModuleOf(descriptor.compute.module);
  descriptor_.compute.entryPoint = EntryPointView(descriptor.compute.entryPoint);
  descriptor_.compute.constantCount = constants_.size();
  descriptor_.compute.constants = constants_.data();
}

}  // namespace kestrine

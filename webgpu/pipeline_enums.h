// The pipeline enumerations that scripts and pages name, on the WebGPU implementation.
//
// The vocabulary numbers each enumeration in the WebIDL order from 0; the implementation numbers
// its own from 1 (0 is Undefined) and has values the vocabulary lacks, so every value maps by
// name through a table, never by a cast.
#pragma once

#include "platform/gpu/webgpu_gen.h"
#include "webgpu/pipelines_gen.h"

namespace zwebgpu {

WGPUVertexFormat VertexFormatToCore(GPUVertexFormat format);
WGPUVertexStepMode VertexStepModeToCore(GPUVertexStepMode mode);
WGPUPrimitiveTopology PrimitiveTopologyToCore(GPUPrimitiveTopology topology);
WGPUIndexFormat IndexFormatToCore(GPUIndexFormat format);
WGPUFrontFace FrontFaceToCore(GPUFrontFace face);
WGPUCullMode CullModeToCore(GPUCullMode mode);
WGPUCompareFunction CompareFunctionToCore(GPUCompareFunction function);
WGPUStencilOperation StencilOperationToCore(GPUStencilOperation operation);
WGPUBlendOperation BlendOperationToCore(GPUBlendOperation operation);
WGPUBlendFactor BlendFactorToCore(GPUBlendFactor factor);

}  // namespace zwebgpu

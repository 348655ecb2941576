/*
 * Gathers the addresses of the class families' definition blocks into one array whose positions
 * match ClassId, so that a class's enum value finds its block. Two swapped rows would still
 * compile but give each class the other's block.
 */
#include "kestrine/class_table.h"

namespace kestrine {

const ClassTable& BindingClasses() {
  // Built on the first call and shared by later ones. Being local, it does not depend on the order
  // in which static objects of different files are initialized.
  static const ClassTable kTable = [] {
    ClassTable table = {
        &GPUClass(),
        &WGSLLanguageFeaturesClass(),
        &GPUAdapterClass(),
        &GPUAdapterInfoClass(),
        &GPUBindGroupClass(),
        &GPUBindGroupLayoutClass(),
        &GPUBufferClass(),
        &GPUCommandBufferClass(),
        &GPUCommandEncoderClass(),
        &GPUComputePassEncoderClass(),
        &GPUComputePipelineClass(),
        &GPUDeviceClass(),
        &GPUDeviceLostInfoClass(),
        &GPUPipelineLayoutClass(),
        &GPUQuerySetClass(),
        &GPUQueueClass(),
        &GPURenderBundleClass(),
        &GPURenderBundleEncoderClass(),
        &GPURenderPassEncoderClass(),
        &GPURenderPipelineClass(),
        &GPUSamplerClass(),
        &GPUCompilationInfoClass(),
        &GPUCompilationMessageClass(),
        &GPUShaderModuleClass(),
        &GPUSupportedFeaturesClass(),
        &GPUSupportedLimitsClass(),
        &GPUTextureClass(),
        &GPUTextureViewClass(),
        &GPUExternalTextureClass(),
        &GPUBlasClass(),
        &GPUTlasClass(),
        &UnsafeWindowSurfaceClass(),
        &GPUCanvasContextClass(),
    };
    return table;
  }();
  return kTable;
}

}  // namespace kestrine

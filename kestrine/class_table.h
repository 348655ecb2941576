// The class table: the surface block of each of the 33 binding classes, in registration order.
//
// Each block is defined by the family that owns the class (`GPUBufferClass()` in the buffer
// family, ...). Blocks whose family is not built yet live in pending_classes.cc with the full
// shape (entry names, kinds, marks, argument counts) and bodies that report that they are not
// available; a family takes its block over by moving it into its own file.
#pragma once

#include <array>

#include "kestrine/class_id.h"
#include "kestrine/glue.h"

namespace kestrine {

const ClassDef& GPUClass();
const ClassDef& WGSLLanguageFeaturesClass();
const ClassDef& GPUAdapterClass();
const ClassDef& GPUAdapterInfoClass();
const ClassDef& GPUBindGroupClass();
const ClassDef& GPUBindGroupLayoutClass();
const ClassDef& GPUBufferClass();
const ClassDef& GPUCommandBufferClass();
const ClassDef& GPUCommandEncoderClass();
const ClassDef& GPUComputePassEncoderClass();
const ClassDef& GPUComputePipelineClass();
const ClassDef& GPUDeviceClass();
const ClassDef& GPUDeviceLostInfoClass();
const ClassDef& GPUPipelineLayoutClass();
const ClassDef& GPUQuerySetClass();
const ClassDef& GPUQueueClass();
const ClassDef& GPURenderBundleClass();
const ClassDef& GPURenderBundleEncoderClass();
const ClassDef& GPURenderPassEncoderClass();
const ClassDef& GPURenderPipelineClass();
const ClassDef& GPUSamplerClass();
const ClassDef& GPUCompilationInfoClass();
const ClassDef& GPUCompilationMessageClass();
const ClassDef& GPUShaderModuleClass();
const ClassDef& GPUSupportedFeaturesClass();
const ClassDef& GPUSupportedLimitsClass();
const ClassDef& GPUTextureClass();
const ClassDef& GPUTextureViewClass();
const ClassDef& GPUExternalTextureClass();
const ClassDef& GPUBlasClass();
const ClassDef& GPUTlasClass();
const ClassDef& UnsafeWindowSurfaceClass();
const ClassDef& GPUCanvasContextClass();

using ClassTable = std::array<const ClassDef*, kClassCount>;

// The 33 blocks, indexed by ClassId.
const ClassTable& BindingClasses();

}  // namespace kestrine

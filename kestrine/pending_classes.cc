// Surface blocks of the classes whose families are not built yet. Each keeps the class's full
// shape, so scripts already see the right constructors, prototypes, argument counts and
// receiver checks; the bodies report that they are not available. A family takes its block
// over by moving it into its own file.
#include <initializer_list>

#include "kestrine/class_table.h"
#include "kestrine/messages.h"

namespace kestrine {
namespace {

// These aliases keep the tables below short. An accessor that can also be written needs a second
// entry, as Labelled adds with LabelSetter().
constexpr EntryKind kGet = EntryKind::kGetter;
constexpr EntryKind kMethod = EntryKind::kMethod;
// Marks an entry whose outcome reaches the script as a promise. Used alone it sets no argument
// count, as on requestDevice and popErrorScope; mapAsync needs a count too and so spells out both
// marks.
constexpr PendingMarks kAsync{.async = true};
constexpr PendingMarks kFast{.fast = true};
constexpr PendingMarks Required(uint8_t count) { return {.required = count}; }

EntryDef Get(std::string_view name) { return Pending(name, kGet); }
// With `marks` left out the entry keeps the defaults of PendingMarks, which suits methods that can
// be called without arguments, such as finish and createView.
EntryDef Do(std::string_view name, PendingMarks marks = {}) {
  return Pending(name, kMethod, marks);
}

// A class whose entries start with the `label` getter and setter.
ClassDef Labelled(ClassId id, std::initializer_list<EntryDef> rest) {
  // The label pair goes in first and `rest` follows in written order: GPUQuerySet ends up with
  // five entries, the label getter, the label setter, destroy, type and count. With an empty list,
  // as for GPUBindGroup, the pair is the whole surface.
  ClassDef def{id, {Get("label"), LabelSetter()}};
  // The elements of an initializer_list are const, so they are copied here and cannot be moved
  // out.
  def.entries.insert(def.entries.end(), rest.begin(), rest.end());
  return def;
}

}  // namespace

const ClassDef& GPUAdapterClass() {
  // Here, as in the other class functions below, the function-local static is built on the first
  // call, which the language guards against concurrent first calls, and later calls return the
  // same object. A caller may keep the reference until static destruction. This class has no
  // label, so its entries are listed directly and not through Labelled.
  static const ClassDef kDef{ClassId::kGPUAdapter,
                             {Get("info"), Get("features"), Get("limits"),
                              Do("requestDevice", kAsync)}};
  return kDef;
}

const ClassDef& GPUAdapterInfoClass() {
  // Getters alone, without a setter or a method, so a script can read these details but not change
  // them.
  static const ClassDef kDef{
      ClassId::kGPUAdapterInfo,
      {Get("vendor"), Get("architecture"), Get("device"), Get("description"),
       Get("subgroupMinSize"), Get("subgroupMaxSize"), Get("isFallbackAdapter")}};
  return kDef;
}

const ClassDef& GPUBindGroupClass() {
  static const ClassDef kDef = Labelled(ClassId::kGPUBindGroup, {});
  return kDef;
}

const ClassDef& GPUBindGroupLayoutClass() {
  static const ClassDef kDef = Labelled(ClassId::kGPUBindGroupLayout, {});
  return kDef;
}

const ClassDef& GPUBufferClass() {
  // mapAsync is asynchronous and also needs at least one argument, the mode. getMappedRange has an
  // optional offset and size, so it sets no count.
  static const ClassDef kDef = Labelled(
      ClassId::kGPUBuffer,
      {Get("size"), Get("usage"), Get("mapState"),
       Do("mapAsync", {.async = true, .required = 1}), Do("getMappedRange"), Do("unmap"),
       Do("destroy", kFast)});
  return kDef;
}

const ClassDef& GPUCommandBufferClass() {
  static const ClassDef kDef = Labelled(ClassId::kGPUCommandBuffer, {});
  return kDef;
}

const ClassDef& GPUCommandEncoderClass() {
  // A count covers the leading arguments a call cannot leave out, not the full list.
  // copyBufferToBuffer asks for 2 because WebGPU has a short form of source and destination,
  // clearBuffer for 1 because offset and size are optional, and resolveQuerySet for 5 because none
  // of its arguments is optional. beginComputePass and finish take an optional descriptor and so
  // have no count.
  static const ClassDef kDef = Labelled(
      ClassId::kGPUCommandEncoder,
      {Do("beginRenderPass", Required(1)), Do("beginComputePass"),
       Do("copyBufferToBuffer", Required(2)), Do("copyBufferToTexture", Required(3)),
       Do("copyTextureToBuffer", Required(3)), Do("copyTextureToTexture", Required(3)),
       Do("clearBuffer", Required(1)), Do("resolveQuerySet", Required(5)),
       Do("buildAccelerationStructures", Required(2)), Do("finish"),
       Do("pushDebugGroup", Required(1)), Do("popDebugGroup", kFast),
       Do("insertDebugMarker", Required(1))});
  return kDef;
}

const ClassDef& GPUComputePassEncoderClass() {
  // dispatchWorkgroups needs just the first of its three sizes, as the other two default to 1.
  static const ClassDef kDef = Labelled(
      ClassId::kGPUComputePassEncoder,
      {Do("setPipeline", Required(1)), Do("dispatchWorkgroups", Required(1)),
       Do("dispatchWorkgroupsIndirect", Required(2)), Do("end", kFast),
       Do("pushDebugGroup", Required(1)), Do("popDebugGroup", kFast),
       Do("insertDebugMarker", Required(1)), Do("setBindGroup", Required(2)),
       Do("setImmediates", Required(2))});
  return kDef;
}

const ClassDef& GPUComputePipelineClass() {
  static const ClassDef kDef =
      Labelled(ClassId::kGPUComputePipeline, {Do("getBindGroupLayout", Required(1))});
  return kDef;
}

const ClassDef& GPUDeviceClass() {
  // The asynchronous pipeline creators carry no count while the synchronous ones require 1: for
  // them a missing descriptor is a conversion failure that rejects the promise, not a throw over
  // the argument count. createSampler and createCommandEncoder have no count because their
  // descriptor is optional.
  static const ClassDef kDef = Labelled(
      ClassId::kGPUDevice,
      {Get("features"), Get("limits"), Get("adapterInfo"), Get("queue"), Do("destroy", kFast),
       Do("createBuffer", Required(1)), Do("createTexture", Required(1)), Do("createSampler"),
       Do("createBindGroupLayout", Required(1)), Do("createPipelineLayout", Required(1)),
       Do("createBindGroup", Required(1)), Do("createShaderModule", Required(1)),
       Do("createComputePipeline", Required(1)), Do("createRenderPipeline", Required(1)),
       Do("createComputePipelineAsync", kAsync), Do("createRenderPipelineAsync", kAsync),
       Do("createCommandEncoder"), Do("createRenderBundleEncoder", Required(1)),
       Do("createQuerySet", Required(1)), Do("createBlas", Required(1)),
       Do("createTlas", Required(1)), Get("lost"), Do("pushErrorScope", Required(1)),
       Do("popErrorScope", kAsync), Do("startCapture", kFast), Do("stopCapture", kFast)});
  return kDef;
}

const ClassDef& GPUDeviceLostInfoClass() {
  static const ClassDef kDef{ClassId::kGPUDeviceLostInfo, {Get("reason"), Get("message")}};
  return kDef;
}

const ClassDef& GPUPipelineLayoutClass() {
  static const ClassDef kDef = Labelled(ClassId::kGPUPipelineLayout, {});
  return kDef;
}

const ClassDef& GPUQuerySetClass() {
  static const ClassDef kDef =
      Labelled(ClassId::kGPUQuerySet, {Do("destroy", kFast), Get("type"), Get("count")});
  return kDef;
}

const ClassDef& GPUQueueClass() {
  // writeBuffer needs the buffer, the offset and the data, with the data offset and size optional,
  // hence 3. The four arguments of writeTexture are mandatory.
  static const ClassDef kDef = Labelled(
      ClassId::kGPUQueue,
      {Do("submit", Required(1)), Do("onSubmittedWorkDone", kAsync),
       Do("writeBuffer", Required(3)), Do("writeTexture", Required(4))});
  return kDef;
}

const ClassDef& GPURenderBundleClass() {
  static const ClassDef kDef = Labelled(ClassId::kGPURenderBundle, {});
  return kDef;
}

const ClassDef& GPURenderBundleEncoderClass() {
  // draw and drawIndexed need just their first count, since the arguments after it have defaults.
  // setIndexBuffer needs the buffer and its format, setVertexBuffer the slot and the buffer.
  static const ClassDef kDef = Labelled(
      ClassId::kGPURenderBundleEncoder,
      {Do("finish"), Do("pushDebugGroup", Required(1)), Do("popDebugGroup", kFast),
       Do("insertDebugMarker", Required(1)), Do("setBindGroup", Required(2)),
       Do("setPipeline", Required(1)), Do("setIndexBuffer", Required(2)),
       Do("setVertexBuffer", Required(2)), Do("draw", Required(1)),
       Do("drawIndexed", Required(1)), Do("drawIndirect", Required(2)),
       Do("drawIndexedIndirect", Required(2)), Do("setImmediates", Required(2))});
  return kDef;
}

const ClassDef& GPURenderPassEncoderClass() {
  // Repeats the drawing, binding and debug entries of GPURenderBundleEncoder with the same marks
  // and counts, and adds those that concern a whole pass. The lists are separate, so a change to a
  // shared method has to be made in both.
  static const ClassDef kDef = Labelled(
      ClassId::kGPURenderPassEncoder,
      {Do("setViewport", Required(6)), Do("setScissorRect", Required(4)),
       Do("setBlendConstant", Required(1)), Do("setStencilReference", Required(1)),
       Do("beginOcclusionQuery", Required(1)), Do("endOcclusionQuery", kFast),
       Do("executeBundles", Required(1)), Do("end", kFast), Do("pushDebugGroup", Required(1)),
       Do("popDebugGroup", kFast), Do("insertDebugMarker", Required(1)),
       Do("setBindGroup", Required(2)), Do("setPipeline", Required(1)),
       Do("setIndexBuffer", Required(2)), Do("setVertexBuffer", Required(2)),
       Do("draw", Required(1)), Do("drawIndexed", Required(1)), Do("drawIndirect", Required(2)),
       Do("drawIndexedIndirect", Required(2)), Do("setImmediates", Required(2))});
  return kDef;
}

const ClassDef& GPURenderPipelineClass() {
  static const ClassDef kDef =
      Labelled(ClassId::kGPURenderPipeline, {Do("getBindGroupLayout", Required(1))});
  return kDef;
}

const ClassDef& GPUSamplerClass() {
  static const ClassDef kDef = Labelled(ClassId::kGPUSampler, {});
  return kDef;
}

const ClassDef& GPUCompilationInfoClass() {
  static const ClassDef kDef{ClassId::kGPUCompilationInfo, {Get("messages")}};
  return kDef;
}

const ClassDef& GPUCompilationMessageClass() {
  static const ClassDef kDef{ClassId::kGPUCompilationMessage,
                             {Get("message"), Get("type"), Get("lineNum"), Get("linePos"),
                              Get("offset"), Get("length")}};
  return kDef;
}

const ClassDef& GPUShaderModuleClass() {
  static const ClassDef kDef =
      Labelled(ClassId::kGPUShaderModule, {Do("getCompilationInfo")});
  return kDef;
}

const ClassDef& GPUSupportedFeaturesClass() {
  // The one entry in this file with the `symbol` mark.
  static const ClassDef kDef{ClassId::kGPUSupportedFeatures,
                             {Pending("setlike_set", kMethod, {.symbol = true})}};
  return kDef;
}

const ClassDef& GPUSupportedLimitsClass() {
  // Getters without setters, so the limits are read-only to scripts. Each limit needs its own
  // entry; no lookup by name would cover one left out.
  static const ClassDef kDef{
      ClassId::kGPUSupportedLimits,
      {Get("maxTextureDimension1D"),
       Get("maxTextureDimension2D"),
       Get("maxTextureDimension3D"),
       Get("maxTextureArrayLayers"),
       Get("maxBindGroups"),
       Get("maxBindGroupsPlusVertexBuffers"),
       Get("maxBindingsPerBindGroup"),
       Get("maxDynamicUniformBuffersPerPipelineLayout"),
       Get("maxDynamicStorageBuffersPerPipelineLayout"),
       Get("maxSampledTexturesPerShaderStage"),
       Get("maxSamplersPerShaderStage"),
       Get("maxStorageBuffersPerShaderStage"),
       Get("maxStorageBuffersInVertexStage"),
       Get("maxStorageBuffersInFragmentStage"),
       Get("maxStorageTexturesPerShaderStage"),
       Get("maxStorageTexturesInVertexStage"),
       Get("maxStorageTexturesInFragmentStage"),
       Get("maxUniformBuffersPerShaderStage"),
       Get("maxUniformBufferBindingSize"),
       Get("maxStorageBufferBindingSize"),
       Get("minUniformBufferOffsetAlignment"),
       Get("minStorageBufferOffsetAlignment"),
       Get("maxVertexBuffers"),
       Get("maxBufferSize"),
       Get("maxVertexAttributes"),
       Get("maxVertexBufferArrayStride"),
       Get("maxInterStageShaderVariables"),
       Get("maxColorAttachments"),
       Get("maxColorAttachmentBytesPerSample"),
       Get("maxComputeWorkgroupStorageSize"),
       Get("maxComputeInvocationsPerWorkgroup"),
       Get("maxComputeWorkgroupSizeX"),
       Get("maxComputeWorkgroupSizeY"),
       Get("maxComputeWorkgroupSizeZ"),
       Get("maxComputeWorkgroupsPerDimension"),
       Get("maxImmediateSize")}};
  return kDef;
}

const ClassDef& GPUTextureClass() {
  static const ClassDef kDef = Labelled(
      ClassId::kGPUTexture,
      {Get("width"), Get("height"), Get("depthOrArrayLayers"), Get("mipLevelCount"),
       Get("sampleCount"), Get("dimension"), Get("format"), Get("usage"), Do("destroy", kFast),
       Do("createView")});
  return kDef;
}

const ClassDef& GPUTextureViewClass() {
  static const ClassDef kDef = Labelled(ClassId::kGPUTextureView, {});
  return kDef;
}

const ClassDef& GPUExternalTextureClass() {
  // The entry list is empty, without even the label pair, which is not the same as Labelled(id,
  // {}).
  static const ClassDef kDef{ClassId::kGPUExternalTexture, {}};
  return kDef;
}

const ClassDef& GPUBlasClass() {
  // The label is a bare getter here, so unlike in the classes built with Labelled it has no setter
  // entry. GPUTlas below does the same.
  static const ClassDef kDef{ClassId::kGPUBlas, {Get("label")}};
  return kDef;
}

const ClassDef& GPUTlasClass() {
  static const ClassDef kDef{ClassId::kGPUTlas,
                             {Get("label"), Get("maxInstances"), Do("setInstance", Required(2)),
                              Do("setInstanceTransforms", Required(1)), Do("clear", kFast)}};
  return kDef;
}

namespace {
// Until the window-surface family exists, its constructor is the table's "not available".
void PendingSurfaceConstructor(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  // ThrowException leaves the exception pending and returns; the script sees it once this callback
  // has returned. The text from NotAvailable is a temporary that lives until the end of the full
  // expression, long enough for V8 to copy it. ToLocalChecked ends the process if the string
  // cannot be made.
  isolate->ThrowException(v8::Exception::Error(
      v8::String::NewFromUtf8(isolate,
                              msg::NotAvailable("UnsafeWindowSurface", "constructor").c_str())
          .ToLocalChecked()));
}
}  // namespace

const ClassDef& UnsafeWindowSurfaceClass() {
  // The one definition in this file that passes a constructor callback; the others leave that
  // member at its default.
  static const ClassDef kDef{ClassId::kUnsafeWindowSurface,
                             {Do("getContext", Required(1)), Do("present"),
                              Do("resize", {.fast = true, .required = 2})},
                             &PendingSurfaceConstructor};
  return kDef;
}

const ClassDef& GPUCanvasContextClass() {
  static const ClassDef kDef{ClassId::kGPUCanvasContext,
                             {Get("canvas"), Do("configure", Required(1)),
                              Do("unconfigure", kFast), Do("getCurrentTexture")}};
  return kDef;
}

}  // namespace kestrine

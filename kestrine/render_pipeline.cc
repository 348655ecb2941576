// GPURenderPipeline, and the device's two methods that create one.
#include "kestrine/render_pipeline.h"

#include <memory>
#include <optional>
#include <utility>

#include "kestrine/bind_group_layout.h"
#include "kestrine/class_table.h"
#include "kestrine/device.h"
#include "kestrine/device_entries.h"
#include "kestrine/error_sink_capture.h"
#include "kestrine/glue.h"
#include "kestrine/pipeline_async.h"
#include "kestrine/pipeline_create.h"
#include "kestrine/pipeline_descriptor.h"
#include "kestrine/pipelines_gen.h"

namespace kestrine {

MadePipeline<render_pipeline::GPURenderPipeline> MakeRenderPipeline(
    device::GPUDevice& device, const GPURenderPipelineDescriptor& descriptor) {
  MadePipeline<render_pipeline::GPURenderPipeline> made;
  made.record = std::make_unique<render_pipeline::GPURenderPipeline>();
  made.record->label = descriptor.label;
  made.record->worker = device.worker;
  const CoreRenderPipelineDescriptor core(descriptor);
  ErrorCapture capture;
  made.record->handle.reset(wgpuDeviceCreateRenderPipeline(device.raw(), &core.get()));
  made.error = capture.Take();
  return made;
}

namespace render_pipeline {
namespace {

// A new layout object on every call, also for an index asked before and also when the
// implementation refused the index (the object then stands for an invalid layout).
std::unique_ptr<bind_group_layout::GPUBindGroupLayout> GetBindGroupLayout(
    Call& /*call*/, GPURenderPipeline& pipeline, uint32_t index) {
  auto layout = std::make_unique<bind_group_layout::GPUBindGroupLayout>();
  std::optional<ImplError> error;
  {
    ErrorCapture capture;
    layout->handle.reset(wgpuRenderPipelineGetBindGroupLayout(pipeline.raw(), index));
    error = capture.Take();
  }
  ReportInline(*pipeline.worker, InlineOp::kGetBindGroupLayout, std::move(error));
  return layout;
}

std::unique_ptr<GPURenderPipeline> CreateRenderPipeline(Call& /*call*/, device::GPUDevice& device,
                                                        GPURenderPipelineDescriptor descriptor) {
  MadePipeline<GPURenderPipeline> made = MakeRenderPipeline(device, descriptor);
  ReportInline(*device.worker, InlineOp::kCreateRenderPipeline, std::move(made.error));
  return std::move(made.record);
}

}  // namespace
}  // namespace render_pipeline

const ClassDef& GPURenderPipelineClass() {
  // `getBindGroupLayout` checks no argument count: a missing index converts as undefined, 0.
  static const ClassDef kDef{
      ClassId::kGPURenderPipeline,
      {LabelGetter<render_pipeline::GPURenderPipeline>(), LabelSetter(),
       Method<&render_pipeline::GetBindGroupLayout, Arg<&ConvertUnsignedLong<kNoIntOptions>>>(
           "getBindGroupLayout")}};
  return kDef;
}

EntryDef CreateRenderPipelineEntry() {
  return Method<&render_pipeline::CreateRenderPipeline, Arg<&ConvertGPURenderPipelineDescriptor>>(
      "createRenderPipeline", {.required = 1});
}

EntryDef CreateRenderPipelineAsyncEntry() {
  return AsyncPipelineCreate<&MakeRenderPipeline, &ConvertGPURenderPipelineDescriptor>(
      "createRenderPipelineAsync");
}

}  // namespace kestrine

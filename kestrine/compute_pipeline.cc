// GPUComputePipeline, and the device's two methods that create one.
#include "kestrine/compute_pipeline.h"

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

// Shared by the synchronous and the asynchronous creation. It hands the error back beside the
// record instead of reporting it, so each caller can deliver it in its own way. The record is
// returned even when an error was captured.
MadePipeline<compute_pipeline::GPUComputePipeline> MakeComputePipeline(
    device::GPUDevice& device, const GPUComputePipelineDescriptor& descriptor) {
  MadePipeline<compute_pipeline::GPUComputePipeline> made;
  made.record = std::make_unique<compute_pipeline::GPUComputePipeline>();
  made.record->label = descriptor.label;
  made.record->worker = device.worker;
  // This object must live until the create call returns, since the library receives a pointer to
  // the descriptor it holds.
  const CoreComputePipelineDescriptor core(descriptor);
  // Opened right before the create call, so that the error taken below belongs to that call.
  ErrorCapture capture;
  made.record->handle.reset(wgpuDeviceCreateComputePipeline(device.raw(), &core.get()));
  made.error = capture.Take();
  return made;
}

namespace compute_pipeline {
namespace {

// A new layout object on every call, also for an index asked before and also when the
// implementation refused the index (the object then stands for an invalid layout).
std::unique_ptr<bind_group_layout::GPUBindGroupLayout> GetBindGroupLayout(
    Call& /*call*/, GPUComputePipeline& pipeline, uint32_t index) {
  auto layout = std::make_unique<bind_group_layout::GPUBindGroupLayout>();
  std::optional<ImplError> error;
  {
    // The inner block ends the capture before the error is reported, while `error` outlives it.
    // The handle is stored whatever the outcome.
    ErrorCapture capture;
    layout->handle.reset(wgpuComputePipelineGetBindGroupLayout(pipeline.raw(), index));
    error = capture.Take();
  }
  ReportInline(*pipeline.worker, InlineOp::kGetBindGroupLayout, std::move(error));
  return layout;
}

std::unique_ptr<GPUComputePipeline> CreateComputePipeline(Call& /*call*/, device::GPUDevice& device,
                                                          GPUComputePipelineDescriptor descriptor) {
  // An error does not stop the creation: it is reported through the device's worker, and script
  // still receives the pipeline object, labelled as its descriptor asked.
  MadePipeline<GPUComputePipeline> made = MakeComputePipeline(device, descriptor);
  ReportInline(*device.worker, InlineOp::kCreateComputePipeline, std::move(made.error));
  return std::move(made.record);
}

}  // namespace
}  // namespace compute_pipeline

const ClassDef& GPUComputePipelineClass() {
  // `getBindGroupLayout` checks no argument count: a missing index converts as undefined, 0.
  static const ClassDef kDef{
      ClassId::kGPUComputePipeline,
      {LabelGetter<compute_pipeline::GPUComputePipeline>(), LabelSetter(),
       Method<&compute_pipeline::GetBindGroupLayout, Arg<&ConvertUnsignedLong<kNoIntOptions>>>(
           "getBindGroupLayout")}};
  return kDef;
}

// The conversion of the descriptor finishes before the body runs, so the body works on a native
// copy and reads no script values.
EntryDef CreateComputePipelineEntry() {
  return Method<&compute_pipeline::CreateComputePipeline,
                Arg<&ConvertGPUComputePipelineDescriptor>>("createComputePipeline",
                                                           {.required = 1});
}

// Uses the same maker and descriptor converter as the synchronous entry, so a change to either
// function affects both methods.
EntryDef CreateComputePipelineAsyncEntry() {
  return AsyncPipelineCreate<&MakeComputePipeline, &ConvertGPUComputePipelineDescriptor>(
      "createComputePipelineAsync");
}

}  // namespace kestrine

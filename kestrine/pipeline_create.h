// Render and compute pipeline creation from converted descriptors, shared by the synchronous
// and asynchronous device methods. Each maps the descriptor, creates the pipeline on the script
// thread inside an error capture and returns the new record with the implementation's error, if
// any, unreported: the synchronous methods report it to the device in order and return the
// (invalid) pipeline, the asynchronous ones reject their promise with it.
#pragma once

#include <memory>
#include <optional>

#include "kestrine/compute_pipeline.h"
#include "kestrine/error_sink_capture.h"
#include "kestrine/pipelines_gen.h"
#include "kestrine/render_pipeline.h"

namespace kestrine {

namespace device {
struct GPUDevice;
}

// A new pipeline record and the implementation's error of its creation, not yet reported.
template <typename R>
struct MadePipeline {
  std::unique_ptr<R> record;
  std::optional<ImplError> error;
};

// The record holds the label as converted, the device's worker and the new pipeline, which the
// implementation gives in every case (an invalid one when it refused the descriptor). The
// descriptor's references must be alive for the call.
MadePipeline<render_pipeline::GPURenderPipeline> MakeRenderPipeline(
    device::GPUDevice& device, const GPURenderPipelineDescriptor& descriptor);
MadePipeline<compute_pipeline::GPUComputePipeline> MakeComputePipeline(
    device::GPUDevice& device, const GPUComputePipelineDescriptor& descriptor);

}  // namespace kestrine

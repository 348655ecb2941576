// The native record of a `GPURenderPipeline`. Render passes and bundles set it by its raw handle.
#pragma once

#include <memory>
#include <string>

#include "kestrine/class_id.h"
#include "platform/gpu/handle.h"

namespace kestrine {
class DeviceWorker;
}

namespace kestrine::render_pipeline {

struct GPURenderPipeline {
  static constexpr ClassId kClassId = ClassId::kGPURenderPipeline;
  WGPURenderPipeline raw() const { return handle.get(); }

  std::string label;
  // The device's worker: `getBindGroupLayout` reports its errors in order through it.
  // Declared before the handle, so the pipeline goes first.
  std::shared_ptr<DeviceWorker> worker;
  zplatform::gpu::RenderPipelineHandle handle;
};

}  // namespace kestrine::render_pipeline

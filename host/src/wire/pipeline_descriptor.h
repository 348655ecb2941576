// Render and compute pipeline descriptors read from the page's JSON: each member under its
// reading rule, in the order that decides which failure a descriptor reports, into the
// implementation's structures with the storage their pointers reach. The objects a descriptor
// names are held by references of its own, so a job on a worker can build the pipeline after
// the page dropped them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "host/src/wire/descriptor_reader.h"
#include "host/src/wire/pipe_job_slot.h"
#include "host/src/wire/wire_slot.h"
#include "platform/gpu/handle.h"

namespace zantrel_host::wire {

// A stage's module: a finished one, or the job of a module a worker is still creating.
struct StageModule {
  gpu::ShaderModuleHandle module;
  std::shared_ptr<PipeJobSlot> job;
};

struct ProgrammableStage {
  StageModule module;
  std::optional<std::string> entry_point;
  std::vector<std::pair<std::string, double>> constants;
};

// What a client id stands for when the record runs; ids beyond the table read as empty.
using SlotReader = std::function<const WireSlot&(uint64_t id)>;

// `module`, `entryPoint`, `constants` of a stage object.
zb::Result<ProgrammableStage> ParseProgrammableStage(const SlotReader& slots, const Json& stage);

// Absent, null or any string: the implicit layout (null handle); a whole number naming a
// pipeline layout: that layout.
zb::Result<gpu::PipelineLayoutHandle> ReadLayout(const SlotReader& slots, const Json& descriptor);

struct RenderPipelineDesc {
  std::optional<std::string> label;
  gpu::PipelineLayoutHandle layout;
  ProgrammableStage vertex;
  std::vector<std::vector<WGPUVertexAttribute>> attributes;
  std::vector<WGPUVertexBufferLayout> buffers;  // attributes point into `attributes` once built
  WGPUPrimitiveState primitive{};
  std::optional<WGPUDepthStencilState> depth_stencil;
  WGPUMultisampleState multisample{};
  std::optional<ProgrammableStage> fragment;
  std::vector<WGPUColorTargetState> targets;
  std::vector<std::optional<WGPUBlendState>> blends;  // one per target
  // A format this build has no value for: reported after the reading, and the creation gets a
  // descriptor the implementation refuses.
  Unsupported unsupported;
};

struct ComputePipelineDesc {
  std::optional<std::string> label;
  gpu::PipelineLayoutHandle layout;
  ProgrammableStage compute;
};

zb::Result<RenderPipelineDesc> ReadRenderPipeline(const SlotReader& slots, const Json& descriptor);
zb::Result<ComputePipelineDesc> ReadComputePipeline(const SlotReader& slots,
                                                    const Json& descriptor);

// The stage's module with a reference of the caller's: waits for a module job first.
gpu::ShaderModuleHandle ResolveStageModule(const StageModule& module);

// Create the pipeline inside an error capture, on the calling thread.
PipeJobResult CreateRenderPipeline(WGPUDevice device, const RenderPipelineDesc& desc);
PipeJobResult CreateComputePipeline(WGPUDevice device, const ComputePipelineDesc& desc);

}  // namespace zantrel_host::wire

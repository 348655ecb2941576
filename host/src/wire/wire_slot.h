// One entry of the wire's id table: what a client id of the page stands for. Every object is
// held by an owning handle, so storing over a slot releases what it held; a texture of the own
// swapchain holds a reference of its own and is never destroyed through the wire.
#pragma once

#include <memory>
#include <variant>

#include "host/src/wire/pipe_job_slot.h"
#include "platform/gpu/handle.h"

namespace zantrel_host::wire {

namespace gpu = zplatform::gpu;

struct TextureSlot {
  gpu::TextureHandle texture;
  bool swapchain_owned = false;
};

// A shader module or pipeline still being built on a "wire-pipe-N" worker.
struct PendingSlot {
  std::shared_ptr<PipeJobSlot> job;
};

// Order is the index of each kind; std::monostate is Empty.
using WireSlot = std::variant<std::monostate, gpu::BufferHandle, TextureSlot,
                              gpu::TextureViewHandle, gpu::SamplerHandle,
                              gpu::BindGroupLayoutHandle, gpu::PipelineLayoutHandle,
                              gpu::BindGroupHandle, gpu::ShaderModuleHandle,
                              gpu::RenderPipelineHandle, gpu::ComputePipelineHandle,
                              gpu::CommandEncoderHandle, gpu::CommandBufferHandle,
                              gpu::RenderPassEncoderHandle, gpu::ComputePassEncoderHandle,
                              gpu::RenderBundleEncoderHandle, gpu::RenderBundleHandle,
                              gpu::QuerySetHandle, PendingSlot>;

// The entry for a finished creation: the result's object (its reference moves into the entry) as
// the kind the result names.
WireSlot SlotOfJobResult(PipeJobResult result);

// Ids at or above this would let one record grow the table to billions of slots.
inline constexpr uint32_t kMaxClientId = 1u << 20;

}  // namespace zantrel_host::wire

// One entry of the wire's id table: what a client id of the page stands for. Every object is
// held by an owning handle, so storing over a slot releases what it held; a texture of the own
// swapchain holds a reference of its own and is never destroyed through the wire.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "host/src/wire/pipe_job_slot.h"
#include "platform/gpu/handle.h"
#include "webgpu/pipelines_gen.h"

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

// The size of one triangle geometry of a BLAS, as its builds read it.
struct BlasGeometrySize {
  zwebgpu::GPUVertexFormat vertex_format = zwebgpu::GPUVertexFormat::kFloat32x3;
  uint32_t max_vertex_count = 0;
  std::optional<WGPUIndexFormat> index_format;  // none: no index buffer
  std::optional<uint32_t> max_index_count;
  uint32_t flags = 1;  // OPAQUE
};

// Acceleration structures hold their size descriptors only: this build's implementation has
// none, so no call ever receives one.
struct BlasSlot {
  std::vector<BlasGeometrySize> geometries;
  uint32_t flags = 4;  // PREFER_FAST_TRACE
  bool prefer_update = false;
};

struct TlasSlot {
  uint32_t max_instances = 0;
  uint32_t flags = 4;
  bool prefer_update = false;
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
                              gpu::QuerySetHandle, PendingSlot, BlasSlot, TlasSlot>;

// Ids at or above this would let one record grow the table to billions of slots.
inline constexpr uint32_t kMaxClientId = 1u << 20;

}  // namespace zantrel_host::wire

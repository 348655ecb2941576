// One object of each kind the wire's records name, made through the implementation directly and
// stored at fixed client ids, as the records that create them would. The render pipeline draws a
// full-screen triangle in the colour of the uniform at the bind group's dynamic offset.
#pragma once

#include <cstdint>

#include "host/src/wire/wire.h"

namespace zantrel_host::wire::testing {

namespace gpu = zplatform::gpu;

inline constexpr uint32_t kBufferId = 16;         // 512 bytes: vertex, index, indirect, uniform
inline constexpr uint32_t kTextureId = 17;        // 64 x 64 RGBA8, render target
inline constexpr uint32_t kViewId = 18;           // its view
inline constexpr uint32_t kSamplerId = 19;
inline constexpr uint32_t kBindGroupLayoutId = 20;  // binding 0: uniform, dynamic offset
inline constexpr uint32_t kPipelineLayoutId = 21;
inline constexpr uint32_t kBindGroupId = 22;      // 16 bytes of the buffer at binding 0
inline constexpr uint32_t kShaderModuleId = 23;
inline constexpr uint32_t kRenderPipelineId = 24;
inline constexpr uint32_t kComputePipelineId = 25;
inline constexpr uint32_t kEncoderId = 26;
inline constexpr uint32_t kCommandBufferId = 27;
inline constexpr uint32_t kBundleEncoderId = 28;
inline constexpr uint32_t kBundleId = 29;
inline constexpr uint32_t kQuerySetId = 30;       // occlusion, 4 queries
inline constexpr uint32_t kSwapchainTextureId = 31;

inline constexpr uint32_t kTargetSize = 64;
inline constexpr WGPUTextureFormat kTargetFormat = WGPUTextureFormat_RGBA8Unorm;

// Colours in the uniform buffer: offset 0 and offset 256.
inline constexpr float kColorAt0[4] = {1, 0, 0, 1};
inline constexpr float kColorAt256[4] = {0.2f, 0.4f, 0.8f, 0.6f};

// The objects no record can change (nothing destroys, maps, submits or finishes them): made once
// per device and shared by every wire filled from them.
class SharedObjects {
 public:
  static SharedObjects Make(WGPUDevice device);

 private:
  friend void FillObjects(Wire& wire, WGPUDevice device, WGPUQueue queue,
                          const SharedObjects& shared);

  gpu::SamplerHandle sampler_;
  gpu::BindGroupLayoutHandle bgl_;
  gpu::PipelineLayoutHandle pipeline_layout_;
  gpu::ShaderModuleHandle module_;
  gpu::RenderPipelineHandle render_;
  gpu::ComputePipelineHandle compute_;
  gpu::RenderBundleHandle bundle_;
};

// Stores one object of each kind at ids 16-31: the shared ones as references of the wire's own,
// the others made now, since records change them (a buffer, texture or query set can be
// destroyed, a buffer mapped, a command buffer submitted, an encoder finished) and no wire may
// see what another did.
void FillObjects(Wire& wire, WGPUDevice device, WGPUQueue queue, const SharedObjects& shared);
// The same with shared objects of its own.
void FillObjects(Wire& wire, WGPUDevice device, WGPUQueue queue);

}  // namespace zantrel_host::wire::testing

// Ownership of WebGPU objects. Each kind of object gets one move-only handle type from the list
// below; the handle drops its reference with the kind's wgpu<Kind>Release when it goes.
#pragma once

#include <utility>

#include "platform/gpu/webgpu_gen.h"

namespace zplatform::gpu {

template <typename T, void (*kRelease)(T)>
class Handle {
 public:
  Handle() = default;
  // Takes over one reference to `raw` (which may be null).
  explicit Handle(T raw) : raw_(raw) {}
  Handle(Handle&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.raw_, nullptr));
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  T get() const { return raw_; }
  explicit operator bool() const { return raw_ != nullptr; }

  // Gives up ownership without releasing: the caller now holds the reference.
  [[nodiscard]] T release() { return std::exchange(raw_, nullptr); }

  // Releases the current reference, if any, and takes over `raw`.
  void reset(T raw = nullptr) {
    T old = std::exchange(raw_, raw);
    if (old != nullptr) kRelease(old);
  }

 private:
  T raw_ = nullptr;
};

// Every object kind of the API, once.
#define ZGPU_HANDLE_KINDS(X) \
  X(Adapter)                 \
  X(BindGroup)               \
  X(BindGroupLayout)         \
  X(Buffer)                  \
  X(CommandBuffer)           \
  X(CommandEncoder)          \
  X(ComputePassEncoder)      \
  X(ComputePipeline)         \
  X(Device)                  \
  X(ExternalTexture)         \
  X(Instance)                \
  X(PipelineLayout)          \
  X(QuerySet)                \
  X(Queue)                   \
  X(RenderBundle)            \
  X(RenderBundleEncoder)     \
  X(RenderPassEncoder)       \
  X(RenderPipeline)          \
  X(Sampler)                 \
  X(ShaderModule)            \
  X(SharedBufferMemory)      \
  X(SharedFence)             \
  X(SharedTextureMemory)     \
  X(Surface)                 \
  X(Texture)                 \
  X(TextureView)

#define ZGPU_DECLARE_HANDLE(Kind) using Kind##Handle = Handle<WGPU##Kind, &wgpu##Kind##Release>;
ZGPU_HANDLE_KINDS(ZGPU_DECLARE_HANDLE)
#undef ZGPU_DECLARE_HANDLE

}  // namespace zplatform::gpu

// DESTROY of buffers and textures: the id stays bound, the object stops being usable. Large
// buffers are freed on "wire-gc" so that the main thread does not stall on the allocation.
#include "host/src/process/stderr_writer.h"
#include "host/src/wire/messages.h"
#include "host/src/wire/wire.h"
#include "platform/clock/clock.h"

namespace zantrel_host::wire {

namespace gpu = zplatform::gpu;

namespace {

constexpr uint32_t kDestroyBuffer = 1;
constexpr uint32_t kDestroyTexture = 2;
constexpr uint64_t kGcDestroyBytes = 4194304;
constexpr double kSlowDestroyMs = 1.5;

}  // namespace

zb::Status Wire::DestroyRecord(const RecordReader& r) {
  TRY_ASSIGN(const auto words, r.Fixed<2>());
  const uint32_t id = words[0];
  ++data_stats_.destroys;
  if (words[1] == kDestroyBuffer) {
    auto* slot = std::get_if<gpu::BufferHandle>(&Slot(id));
    if (slot == nullptr) return zb::Ok();
    const WGPUBuffer buffer = slot->get();
    std::erase_if(kept_maps_, [&](const auto& kept) { return kept.second.buffer.get() == buffer; });
    SubmitWriteBatch();
    uint64_t size = 0;
    if (auto info = buffer_info_.find(id); info != buffer_info_.end()) {
      info->second.mapped = true;  // nothing more is batched into it
      size = info->second.size;
    }
    if (size >= kGcDestroyBytes) {
      wgpuBufferAddRef(buffer);
      GcDestroy(gpu::BufferHandle(buffer), id);
    } else {
      zwebgpu::ErrorCapture ignored;  // the result of a destroy is no one's concern
      wgpuBufferDestroy(buffer);
    }
  } else if (words[1] == kDestroyTexture) {
    auto* slot = std::get_if<TextureSlot>(&Slot(id));
    if (slot == nullptr || slot->swapchain_owned) return zb::Ok();
    const int64_t start = zplatform::QpcNow();
    {
      zwebgpu::ErrorCapture ignored;
      wgpuTextureDestroy(slot->texture.get());
    }
    const double ms = zplatform::TicksToMs(zplatform::QpcNow() - start);
    if (settings_.hitch_ms > 0 && ms > kSlowDestroyMs) {
      WriteStderrLine(msg::SlowDestroyTexture(id, ms));
    }
  }
  return zb::Ok();
}

}  // namespace zantrel_host::wire

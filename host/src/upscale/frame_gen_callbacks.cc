/*
 * Records a frame-generation dispatch and the copy for a present into encoders handed in by the
 * caller, and times the dispatches on the GPU. Timing goes round a ring of slots: a dispatch
 * writes two timestamps and copies them to its slot's buffer, the next dispatch asks for that
 * buffer's mapping, and the one that comes back to the slot reads it and passes the ticks to the
 * ring. Without the objects of MakeDispatchTiming, dispatches go straight to the FidelityFX API.
 * The present callback shares the captures with FrameGen under their mutex and adds each frame it
 * accepts to the present monitor.
 */
#include "host/src/upscale/frame_gen_callbacks.h"

#include <cstring>
#include <utility>

#include "host/src/presentation/dxgi_format.h"
#include "platform/gpu/future_wait.h"
#include "platform/present/gpu_errors.h"

namespace zantrel_host {
namespace {

// Relaxed order is enough for both counters: they are plain tallies, and no other data is
// published through them.
std::atomic<uint64_t> g_dispatch_callbacks{0};
std::atomic<uint64_t> g_present_callbacks{0};

constexpr uint64_t kResolveStride = 256;  // resolveQuerySet's offset alignment
constexpr uint64_t kSlotBytes = 2 * sizeof(uint64_t);
constexpr uint32_t kRowAlignment = 256;   // bytesPerRow of a texture-to-buffer copy
constexpr uint32_t kBytesPerTexel = 4;

// The status can be dropped because a failed mapping shows up in ReadSlot as a null mapped range.
void IgnoreMapped(WGPUMapAsyncStatus, WGPUStringView, void*, void*) {}

// The work behind the future was submitted eight dispatches ago, so this returns at once.
void WaitDone(WGPUInstance instance, WGPUFuture future) {
  // An error of kind kUnavailable waits again on the same future; success or any other error ends
  // the loop.
  while (true) {
    const zb::Status waited =
        zplatform::gpu::WaitFor(instance, future, zplatform::gpu::kRequestTimeout);
    if (waited.ok() || waited.error().kind != zb::ErrorKind::kUnavailable) return;
  }
}

// The ticks slot `slot` took eight dispatches ago; the buffer is unmapped again for its next copy.
std::optional<SlotTicks> ReadSlot(FrameGenContext& c, size_t slot) {
  if (c.tick_source) return c.tick_source(slot);
  if (!c.copied[slot] || c.mapped[slot].id == 0) return std::nullopt;
  // Setting the future's id back to 0 marks the slot as having no mapping asked for, which the
  // dispatch callback checks before it maps the slot's buffer again.
  WaitDone(c.instance.get(), std::exchange(c.mapped[slot], WGPUFuture{0}));
  std::optional<SlotTicks> ticks;
  WGPUBuffer buffer = c.readback[slot].get();
  if (const void* data = wgpuBufferGetConstMappedRange(buffer, 0, kSlotBytes)) {
    uint64_t values[2];
    std::memcpy(values, data, sizeof values);
    ticks = SlotTicks{values[0], values[1]};
  }
  wgpuBufferUnmap(buffer);
  return ticks;
}

void CopyTexture(WGPUCommandEncoder encoder, WGPUTexture from, WGPUTexture to) {
  WGPUTexelCopyTextureInfo source{};
  source.texture = from;
  source.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyTextureInfo destination{};
  destination.texture = to;
  destination.aspect = WGPUTextureAspect_All;
  // The extent comes from the source, so the destination must be at least as large.
  const WGPUExtent3D size{wgpuTextureGetWidth(from), wgpuTextureGetHeight(from), 1};
  wgpuCommandEncoderCopyTextureToTexture(encoder, &source, &destination, &size);
}

// The back buffer copied into a new map-readable buffer; none when the buffer cannot be made.
std::optional<CapturedFrame> CaptureCopy(WGPUDevice device, WGPUCommandEncoder encoder,
                                         WGPUTexture back_buffer) {
  CaptureFootprint footprint;
  footprint.width = wgpuTextureGetWidth(back_buffer);
  footprint.height = wgpuTextureGetHeight(back_buffer);
  footprint.format = DxgiFormatOf(wgpuTextureGetFormat(back_buffer));
  // Rounds the row up to the next multiple of 256: a width of 1366 gives 5464 bytes, padded to
  // 5632, while 1280 gives 5120, which already fits.
  footprint.row_pitch =
      (footprint.width * kBytesPerTexel + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
  WGPUBufferDescriptor desc{};
  desc.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
  desc.size = uint64_t{footprint.row_pitch} * footprint.height;
  zplatform::gpu::BufferHandle buffer(wgpuDeviceCreateBuffer(device, &desc));
  if (!buffer) return std::nullopt;
  WGPUTexelCopyTextureInfo source{};
  source.texture = back_buffer;
  source.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferInfo destination{};
  destination.buffer = buffer.get();
  destination.layout.offset = 0;
  destination.layout.bytesPerRow = footprint.row_pitch;
  destination.layout.rowsPerImage = footprint.height;
  const WGPUExtent3D size{footprint.width, footprint.height, 1};
  wgpuCommandEncoderCopyTextureToBuffer(encoder, &source, &destination, &size);
  CapturedFrame frame;
  frame.readback = std::move(buffer);
  frame.footprint = footprint;
  return frame;
}

}  // namespace

void MakeDispatchTiming(WGPUDevice device, FrameGenContext& context) {
  if (!wgpuDeviceHasFeature(device, WGPUFeatureName_TimestampQuery)) return;
  zplatform::gpu::InstanceHandle instance = zpresent::InstanceOf(device);
  if (!instance) return;
  // Catches the errors of the creations below, so that a failure here only leaves the context
  // untimed.
  zpresent::ErrorCapture capture(instance.get(), device);
  WGPUQuerySetDescriptor set_desc{};
  set_desc.type = WGPUQueryType_Timestamp;
  set_desc.count = 2 * kDispatchRingSlots;
  zplatform::gpu::QuerySetHandle query_set(wgpuDeviceCreateQuerySet(device, &set_desc));
  WGPUBufferDescriptor resolve_desc{};
  resolve_desc.usage = WGPUBufferUsage_QueryResolve | WGPUBufferUsage_CopySrc;
  resolve_desc.size = kResolveStride * kDispatchRingSlots;
  zplatform::gpu::BufferHandle resolve(wgpuDeviceCreateBuffer(device, &resolve_desc));
  std::array<zplatform::gpu::BufferHandle, kDispatchRingSlots> readback;
  WGPUBufferDescriptor readback_desc{};
  readback_desc.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
  readback_desc.size = kSlotBytes;
  for (auto& buffer : readback) buffer.reset(wgpuDeviceCreateBuffer(device, &readback_desc));
  // Without them the dispatches are simply not timed.
  if (!capture.Pop().ok() || !query_set || !resolve) return;
  // The context is filled only once everything has been made. timed() looks at query_set alone, so
  // a half-filled context would pass for a timed one.
  context.instance = std::move(instance);
  context.query_set = std::move(query_set);
  context.resolve = std::move(resolve);
  context.readback = std::move(readback);
}

int32_t FramegenDispatchCallback(ZvFfxDispatchFramegenDesc* desc, void* user_data) {
  g_dispatch_callbacks.fetch_add(1, std::memory_order_relaxed);
  auto* c = static_cast<FrameGenContext*>(user_data);
  // Untimed dispatches return here without turning the ring or touching a slot.
  if (desc->command_list == nullptr || !c->timed()) {
    return c->api->dispatch(&c->context, &desc->header);
  }
  WGPUCommandEncoder encoder = desc->command_list->encoder;
  const uint64_t count = c->ring.count();
  // With eight slots, count 10 uses slot 2, last written at count 2; the mapping asked for below
  // is then that of slot 1, from count 9.
  const size_t slot = count % kDispatchRingSlots;
  std::optional<SlotTicks> previous;
  // This must come before the new copy is recorded: ReadSlot unmaps the buffer, and a submit that
  // uses a mapped buffer is invalid. The first eight dispatches have nothing to read.
  if (count >= kDispatchRingSlots) previous = ReadSlot(*c, slot);
  std::optional<RingTicks> ticks;
  if (previous) ticks = RingTicks{previous->begin, previous->end};
  c->ring.Turn(ticks, c->timestamp_frequency);

  // The previous dispatch's copy went with its frame's submit: its buffer may be mapped now.
  if (count >= 1) {
    const size_t last = (count - 1) % kDispatchRingSlots;
    // Asking for the mapping in the dispatch that records the copy would be too early, since a
    // buffer with a pending mapping can't be used in a submit.
    if (c->copied[last] && c->mapped[last].id == 0 && !c->tick_source) {
      WGPUBufferMapCallbackInfo map{};
      map.mode = WGPUCallbackMode_WaitAnyOnly;
      map.callback = &IgnoreMapped;
      c->mapped[last] =
          wgpuBufferMapAsync(c->readback[last].get(), WGPUMapMode_Read, 0, kSlotBytes, map);
    }
  }

  // Each slot owns two neighbouring queries: slot 3 has 6 for the begin and 7 for the end, and its
  // resolved ticks lie at byte 768.
  const auto begin = static_cast<uint32_t>(2 * slot);
  WriteTimestamp(encoder, c->query_set.get(), begin, WGPU_QUERY_SET_INDEX_UNDEFINED);
  const int32_t result = c->api->dispatch(&c->context, &desc->header);
  WriteTimestamp(encoder, c->query_set.get(), WGPU_QUERY_SET_INDEX_UNDEFINED, begin + 1);
  wgpuCommandEncoderResolveQuerySet(encoder, c->query_set.get(), begin, 2, c->resolve.get(),
                                    kResolveStride * slot);
  // The ticks need this second copy because a map-readable buffer can have no usage besides
  // CopyDst, so it can't be the resolve's target.
  wgpuCommandEncoderCopyBufferToBuffer(encoder, c->resolve.get(), kResolveStride * slot,
                                       c->readback[slot].get(), 0, kSlotBytes);
  // Set whatever the dispatch returned, since the timestamps and copies are recorded either way.
  c->copied[slot] = true;
  return result;
}

int32_t FramegenPresentCallback(ZvFfxPresentCallbackDesc* desc, void* user_data) {
  g_present_callbacks.fetch_add(1, std::memory_order_relaxed);
  if (desc->command_list == nullptr) return ZV_FFX_ERROR;
  auto* p = static_cast<FrameGenPresentContext*>(user_data);
  WGPUCommandEncoder encoder = desc->command_list->encoder;
  WGPUTexture back_buffer = desc->current_back_buffer.resource;
  WGPUTexture output = desc->output_swapchain_buffer.resource;
  if (back_buffer != nullptr && output != nullptr) CopyTexture(encoder, back_buffer, output);

  if (p->captures) {
    std::lock_guard lock(p->captures->mutex);
    // Only a frame armed for is copied: one arming never makes buffers beyond its count.
    if (p->captures->remaining > 0) {
      // Counted down before the copy is tried, so a frame without a back buffer, or whose
      // read-back buffer can't be made, uses up one of the armed frames too.
      --p->captures->remaining;
      if (back_buffer != nullptr) {
        std::optional<CapturedFrame> frame = CaptureCopy(p->device.get(), encoder, back_buffer);
        if (frame) {
          if (p->instance) {
            // The captured frame holds its own reference to the instance, so it can still wait for
            // its mapping after this context is gone.
            wgpuInstanceAddRef(p->instance.get());
            frame->instance.reset(p->instance.get());
          }
          frame->frame_id = desc->frame_id;
          frame->generated = desc->is_generated_frame;
          p->captures->frames.push_back(std::move(*frame));
        }
      }
    }
  }

  // The frame's commands are still being recorded, so its present comes after the last one
  // counted: a last count of 41 records this frame as 42. Without a swapchain or a readable count,
  // 1 is recorded.
  uint32_t present_count = 1;
  if (p->swapchain) {
    if (const zb::Result<uint32_t> last = p->swapchain->LastPresentCount(); last.ok()) {
      present_count = last.value() + 1;
    }
  }
  p->monitor.RecordPresent(present_count, desc->frame_id, desc->is_generated_frame);
  return ZV_FFX_OK;
}

uint64_t FramegenDispatchCallbacks() {
  return g_dispatch_callbacks.load(std::memory_order_relaxed);
}

uint64_t FramegenPresentCallbacks() {
  return g_present_callbacks.load(std::memory_order_relaxed);
}

}  // namespace zantrel_host

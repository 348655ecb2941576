/*
 * Runs recorded GPU work on a WebGPU queue through a ring of slots and measures it with
 * timestamps. Run takes the next slot, waits for the work last submitted from it, reads that
 * work's ticks, then records the caller's step between two timestamps, submits it and starts
 * mapping the slot's readback buffer. The timing Run returns therefore belongs to an earlier call,
 * the last to use the same slot, and is labelled with that call's owner. A slot's textures are
 * held until its work is done. On a device without the timestamp feature the work still runs, but
 * the queries and buffers are never made.
 */
#include "host/src/upscale/upscaler_queue.h"

#include <cstring>
#include <utility>

#include "host/src/upscale/messages.h"
#include "host/src/upscale/reflex_markers.h"
#include "platform/gpu/future_wait.h"
#include "platform/present/gpu_errors.h"

namespace zantrel_host {
namespace {

using zplatform::gpu::BufferHandle;
using zplatform::gpu::CommandBufferHandle;
using zplatform::gpu::CommandEncoderHandle;
using zplatform::gpu::ComputePassEncoderHandle;

// resolveQuerySet writes at offsets that are multiples of 256, so each slot's pair of
// timestamps has a 256-byte stretch of the resolve buffer to itself.
constexpr uint64_t kResolveStride = 256;
constexpr uint64_t kSlotTimestampBytes = 2 * sizeof(uint64_t);

// Both callbacks are empty because the code waits on the futures themselves.
void IgnoreWorkDone(WGPUQueueWorkDoneStatus, WGPUStringView, void*, void*) {}
void IgnoreMapped(WGPUMapAsyncStatus, WGPUStringView, void*, void*) {}

}  // namespace

// WebGPU writes these timestamps at the edges of a pass, so an empty compute pass carries them.
// Passing WGPU_QUERY_SET_INDEX_UNDEFINED for one edge writes only the other.
void WriteTimestamp(WGPUCommandEncoder encoder, WGPUQuerySet set, uint32_t begin, uint32_t end) {
  WGPUPassTimestampWrites writes{};
  writes.querySet = set;
  writes.beginningOfPassWriteIndex = begin;
  writes.endOfPassWriteIndex = end;
  WGPUComputePassDescriptor pass_desc{};
  pass_desc.timestampWrites = &writes;
  ComputePassEncoderHandle pass(wgpuCommandEncoderBeginComputePass(encoder, &pass_desc));
  wgpuComputePassEncoderEnd(pass.get());
}

// Ticks 1000 to 3000 at a frequency of 1,000,000 per second give 2000 * 1000 / 1,000,000 = 2 ms. A
// span that is empty or runs backwards gives nothing, as the unsigned subtraction would wrap
// round.
std::optional<double> TimestampSpanMs(uint64_t begin, uint64_t end, double frequency) {
  if (begin >= end) return std::nullopt;
  return static_cast<double>(end - begin) * 1000.0 / frequency;
}

std::optional<GpuTiming> PreviousCallTiming(QueueOwnerKind kind, uint32_t id, bool timed,
                                            std::optional<SlotTicks> ticks, double frequency) {
  if (!timed || !ticks) return std::nullopt;
  const std::optional<double> ms = TimestampSpanMs(ticks->begin, ticks->end, frequency);
  if (!ms) return std::nullopt;
  return GpuTiming{kind, id, *ms};
}

bool UpscalerBackendAccepted(WGPUBackendType backend) {
  return backend == WGPUBackendType_Vulkan || backend == WGPUBackendType_Null;
}

zb::Result<UpscalerQueue> UpscalerQueue::Create(WGPUDevice device) {
  UpscalerQueue made;
  made.instance_ = zpresent::InstanceOf(device);
  if (!made.instance_) {
    return zb::MakeError(zb::ErrorKind::kInternal, upscale_msg::QueueObjects("no instance"));
  }
  // The handle takes over a reference, so one is added and the caller keeps its own.
  wgpuDeviceAddRef(device);
  made.device_.reset(device);
  made.queue_.reset(wgpuDeviceGetQueue(device));

  if (wgpuDeviceHasFeature(device, WGPUFeatureName_TimestampQuery)) {
    // WebGPU reports a failed creation through the error scope, not by a null handle, so one Pop
    // after the loop covers the query set and all the buffers.
    zpresent::ErrorCapture capture(made.instance_.get(), device);
    WGPUQuerySetDescriptor set_desc{};
    set_desc.type = WGPUQueryType_Timestamp;
    set_desc.count = kUpscalerTimestampQueries;
    made.query_set_.reset(wgpuDeviceCreateQuerySet(device, &set_desc));
    WGPUBufferDescriptor resolve_desc{};
    resolve_desc.usage = WGPUBufferUsage_QueryResolve | WGPUBufferUsage_CopySrc;
    resolve_desc.size = kResolveStride * kUpscalerQueueSlots;
    made.resolve_.reset(wgpuDeviceCreateBuffer(device, &resolve_desc));
    // Mapping needs a second buffer per slot: WebGPU lets MapRead be combined only with CopyDst,
    // so the resolve buffer cannot be mapped itself.
    WGPUBufferDescriptor readback_desc{};
    readback_desc.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
    readback_desc.size = kSlotTimestampBytes;
    for (Slot& slot : made.slots_) {
      slot.readback.reset(wgpuDeviceCreateBuffer(device, &readback_desc));
    }
    const zb::Status created = capture.Pop();
    if (!created.ok()) {
      return zb::MakeError(zb::ErrorKind::kUnavailable,
                           upscale_msg::QueueObjects(created.error().message));
    }
  }
  return made;
}

UpscalerQueue::UpscalerQueue(UpscalerQueue&& other) noexcept { *this = std::move(other); }

UpscalerQueue& UpscalerQueue::operator=(UpscalerQueue&& other) noexcept {
  if (this != &other) {
    // This object's own work is waited for and let go before its members are overwritten.
    Release();
    instance_ = std::move(other.instance_);
    device_ = std::move(other.device_);
    queue_ = std::move(other.queue_);
    slots_ = std::move(other.slots_);
    query_set_ = std::move(other.query_set_);
    resolve_ = std::move(other.resolve_);
    last_signal_ = std::exchange(other.last_signal_, 0);
    next_slot_ = std::exchange(other.next_slot_, 0);
    timestamp_frequency_ = other.timestamp_frequency_;
    tick_source_ = std::move(other.tick_source_);
    // A future is a plain id that moving only copies, so the source's slots are cleared and the
    // two objects never hold the same wait.
    for (Slot& slot : other.slots_) slot = Slot{};
  }
  return *this;
}

UpscalerQueue::~UpscalerQueue() { Release(); }

// A null device_ marks a queue that is empty or moved from, with nothing to release. Otherwise
// every pending future is waited for before the buffers and textures go, and the instance goes
// last because the waits run through it.
void UpscalerQueue::Release() {
  if (!device_) return;
  WaitIdle();
  for (Slot& slot : slots_) {
    if (slot.mapped.id != 0) WaitForever(std::exchange(slot.mapped, WGPUFuture{0}));
  }
  queue_.reset();
  device_.reset();
  for (Slot& slot : slots_) {
    slot.readback.reset();
    slot.keep_alive.clear();
  }
  query_set_.reset();
  resolve_.reset();
  instance_.reset();
}

// kUnavailable is taken as a wait that ran out of time and is tried again; success or any other
// error ends the loop. Callers zero the stored id first, so each future is waited for once.
void UpscalerQueue::WaitForever(WGPUFuture future) {
  // "Without a time limit": the bound only keeps each wait's arithmetic inside the library's range.
  while (true) {
    const zb::Status waited =
        zplatform::gpu::WaitFor(instance_.get(), future, zplatform::gpu::kRequestTimeout);
    if (waited.ok() || waited.error().kind != zb::ErrorKind::kUnavailable) return;
  }
}

// Leaves the mapping futures alone, so SettleSlot can still read a slot's ticks afterwards.
void UpscalerQueue::WaitIdle() {
  for (Slot& slot : slots_) {
    if (slot.work_done.id != 0) WaitForever(std::exchange(slot.work_done, WGPUFuture{0}));
  }
}

// A tick_source_, when set, replaces the readback buffer altogether. Otherwise a missing buffer or
// a failed mapping gives no ticks.
std::optional<SlotTicks> UpscalerQueue::ReadTicks(size_t index) {
  if (tick_source_) return tick_source_(index);
  Slot& slot = slots_[index];
  if (!slot.readback) return std::nullopt;
  const void* data =
      wgpuBufferGetConstMappedRange(slot.readback.get(), 0, kSlotTimestampBytes);
  if (data == nullptr) return std::nullopt;
  uint64_t ticks[2];
  std::memcpy(ticks, data, sizeof(ticks));
  return SlotTicks{ticks[0], ticks[1]};
}

// The order matters: the work must finish, then the mapping, before the ticks can be read, and
// they are copied out before the unmap.
std::optional<SlotTicks> UpscalerQueue::SettleSlot(size_t index) {
  Slot& slot = slots_[index];
  if (slot.work_done.id != 0) WaitForever(std::exchange(slot.work_done, WGPUFuture{0}));
  // Noted now because the exchange below clears the id that the unmap depends on.
  const bool mapping = slot.mapped.id != 0;
  if (mapping) WaitForever(std::exchange(slot.mapped, WGPUFuture{0}));
  std::optional<SlotTicks> ticks;
  if (slot.timed) ticks = ReadTicks(index);
  // The next copy into the buffer needs it unmapped.
  if (mapping) wgpuBufferUnmap(slot.readback.get());
  return ticks;
}

zb::Result<std::optional<GpuTiming>> UpscalerQueue::Run(
    QueueOwnerKind owner_kind, uint32_t owner_id,
    std::vector<zplatform::gpu::TextureHandle> keep_alive, const RecordStep& step) {
  // next_slot_ moves on only after a submission, so a call that fails to make or close its encoder
  // leaves the same slot for the next one.
  const size_t e = next_slot_;
  Slot& slot = slots_[e];

  const std::optional<SlotTicks> ticks = SettleSlot(e);
  const QueueOwnerKind previous_kind = std::exchange(slot.owner_kind, owner_kind);
  const uint32_t previous_id = std::exchange(slot.owner_id, owner_id);
  // Cleared until the new work is submitted. After an early return the slot counts as untimed, and
  // old ticks are not credited to the new owner.
  const bool previous_timed = std::exchange(slot.timed, false);
  const std::optional<GpuTiming> timing =
      PreviousCallTiming(previous_kind, previous_id, previous_timed, ticks, timestamp_frequency_);
  // Only now may the earlier call's textures go, since SettleSlot has waited for the work that
  // used them.
  slot.keep_alive.clear();

  WGPUDevice device = device_.get();
  CommandEncoderHandle encoder;
  {
    zpresent::ErrorCapture capture(instance_.get(), device);
    encoder.reset(wgpuDeviceCreateCommandEncoder(device, nullptr));
    const zb::Status made = capture.Pop();
    if (!made.ok() || !encoder) {
      return zb::MakeError(zb::ErrorKind::kInternal,
                           upscale_msg::CommandListReset(made.ok() ? "no encoder"
                                                                   : made.error().message));
    }
  }

  // Each slot owns two neighbouring queries: slot 1 uses queries 2 and 3 and resolves them at byte
  // 256.
  const uint32_t begin_query = static_cast<uint32_t>(2 * e);
  if (query_set_) {
    WriteTimestamp(encoder.get(), query_set_.get(), begin_query, WGPU_QUERY_SET_INDEX_UNDEFINED);
  }
  // A failed step does not stop the call. What it recorded is still closed and submitted, and its
  // error is returned at the very end.
  const zb::Status stepped = step(ZvCommandList{device, encoder.get()});
  if (query_set_) {
    WriteTimestamp(encoder.get(), query_set_.get(), WGPU_QUERY_SET_INDEX_UNDEFINED,
                   begin_query + 1);
    wgpuCommandEncoderResolveQuerySet(encoder.get(), query_set_.get(), begin_query, 2,
                                      resolve_.get(), kResolveStride * e);
    wgpuCommandEncoderCopyBufferToBuffer(encoder.get(), resolve_.get(), kResolveStride * e,
                                         slot.readback.get(), 0, kSlotTimestampBytes);
  }

  CommandBufferHandle commands;
  {
    // Mistakes made while recording come to light when the encoder is finished, so the capture
    // surrounds that call.
    zpresent::ErrorCapture capture(instance_.get(), device);
    commands.reset(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    const zb::Status closed = capture.Pop();
    if (!closed.ok()) {
      return zb::MakeError(zb::ErrorKind::kInternal,
                           upscale_msg::CommandListClose(closed.error().message));
    }
  }

  // Counted only once the commands have closed, so an early return uses up no value.
  ++last_signal_;
  SubmitMarkersOnce();
  WGPUCommandBuffer raw = commands.get();
  wgpuQueueSubmit(queue_.get(), 1, &raw);
  WGPUQueueWorkDoneCallbackInfo done{};
  // In this mode the future completes only inside a wait on it, which SettleSlot, WaitIdle or
  // Release performs.
  done.mode = WGPUCallbackMode_WaitAnyOnly;
  done.callback = &IgnoreWorkDone;
  slot.work_done = wgpuQueueOnSubmittedWorkDone(queue_.get(), done);
  if (query_set_) {
    WGPUBufferMapCallbackInfo map{};
    map.mode = WGPUCallbackMode_WaitAnyOnly;
    map.callback = &IgnoreMapped;
    // Requested after the submit, because a buffer that is mapped or waiting to be mapped cannot
    // be used by submitted work.
    slot.mapped = wgpuBufferMapAsync(slot.readback.get(), WGPUMapMode_Read, 0,
                                     kSlotTimestampBytes, map);
  }

  slot.fence_value = last_signal_;
  // Kept even when the step failed, as the submitted commands may already refer to these textures.
  slot.keep_alive = std::move(keep_alive);
  // A failed step's ticks are never reported as a timing.
  slot.timed = stepped.ok();
  // The mask wraps the index only if the slot count is a power of two: with 4 slots, (3 + 1) & 3
  // is 0.
  next_slot_ = (e + 1) & (kUpscalerQueueSlots - 1);
  if (!stepped.ok()) return stepped.error();
  return timing;
}

}  // namespace zantrel_host

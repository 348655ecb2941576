// The upscalers' command context: a fixed ring of eight slots over the WebGPU device's own queue.
// Each call records one backend step (a vendor library's work) into a fresh encoder, submits it
// on that queue, and is answered with the GPU time of the call made eight calls earlier in the
// same slot, so no call ever waits for its own work.
//
// Dawn encoders are single-use, so a call makes one encoder and one command buffer (its only
// allocations); the slot's fence is the work-done future of its last submission. Main thread
// only; calls do not nest.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/result.h"
#include "platform/gpu/handle.h"
#include "platform/vendor/abi/zv_types.h"

namespace zantrel_host {

inline constexpr size_t kUpscalerQueueSlots = 8;
inline constexpr uint32_t kUpscalerTimestampQueries = 2 * kUpscalerQueueSlots;
// Timestamps of this port are nanoseconds.
inline constexpr double kUpscalerTimestampFrequency = 1e9;

// Who made a slot's call: an upscaler instance (its id) or the frame-generation prepare (id 0).
enum class QueueOwnerKind : uint8_t { kUpscaler = 0, kFrameGen = 1 };

// What a call reports about the previous call made in the same slot.
struct GpuTiming {
  QueueOwnerKind owner_kind = QueueOwnerKind::kUpscaler;
  uint32_t owner_id = 0;
  double gpu_ms = 0;
};

// A pass that does nothing but write one timestamp (WGPU_QUERY_SET_INDEX_UNDEFINED: none) at
// its beginning or its end: how the ring and frame generation's dispatches are timed.
void WriteTimestamp(WGPUCommandEncoder encoder, WGPUQuerySet set, uint32_t begin, uint32_t end);

// The milliseconds between two timestamps of a counter running at `frequency` ticks per second;
// none unless `end` is after `begin`. The difference is taken in whole ticks first.
std::optional<double> TimestampSpanMs(uint64_t begin, uint64_t end, double frequency);

// The GPU time of a slot's previous call from its two timestamps: none when that call was not
// timed or its end is not after its begin.
struct SlotTicks {
  uint64_t begin = 0;
  uint64_t end = 0;
};
std::optional<GpuTiming> PreviousCallTiming(QueueOwnerKind kind, uint32_t id, bool timed,
                                            std::optional<SlotTicks> ticks, double frequency);

// The backend step: records into the slot's encoder.
using RecordStep = std::function<zb::Status(const ZvCommandList& list)>;

class UpscalerQueue {
 public:
  // Where a slot's timestamps come from once its work is done; by default the slot's mapped
  // read-back buffer. Tests give ticks of their own.
  using TickSource = std::function<std::optional<SlotTicks>(size_t slot)>;

  // Makes every object of the ring on `device` (its queue and instance are taken from it). The
  // timestamps exist only when the device has "timestamp-query"; otherwise no call is timed.
  // A failure is "D3D12 objects: <the library's error>", and nothing stays behind.
  [[nodiscard]] static zb::Result<UpscalerQueue> Create(WGPUDevice device);

  UpscalerQueue(UpscalerQueue&&) noexcept;
  UpscalerQueue& operator=(UpscalerQueue&&) noexcept;
  UpscalerQueue(const UpscalerQueue&) = delete;
  UpscalerQueue& operator=(const UpscalerQueue&) = delete;
  // Waits for the ring's last work, then releases the slots' objects in slot order and the
  // timestamp objects last.
  ~UpscalerQueue();

  // One backend call for `owner`: takes the next slot, waits for its previous work, records the
  // step between two timestamps and submits. `keep_alive` holds the textures the step uses until
  // the slot is next taken. The answer is the step's error, or the timing of the slot's previous
  // call when there is one.
  [[nodiscard]] zb::Result<std::optional<GpuTiming>> Run(QueueOwnerKind owner_kind,
                                                         uint32_t owner_id,
                                                         std::vector<zplatform::gpu::TextureHandle>
                                                             keep_alive,
                                                         const RecordStep& step);

  // Blocks, without a time limit, until every submission of the ring is done.
  void WaitIdle();

  WGPUDevice device() const { return device_.get(); }
  WGPUQueue queue() const { return queue_.get(); }
  WGPUInstance instance() const { return instance_.get(); }
  bool timestamps() const { return static_cast<bool>(query_set_); }
  size_t next_slot() const { return next_slot_; }
  uint64_t last_signal() const { return last_signal_; }

  void SetTickSourceForTesting(TickSource source) { tick_source_ = std::move(source); }

 private:
  struct Slot {
    std::vector<zplatform::gpu::TextureHandle> keep_alive;
    WGPUFuture work_done{0};  // id 0: never submitted
    WGPUFuture mapped{0};     // id 0: no read-back pending
    uint64_t fence_value = 0;
    bool timed = false;
    QueueOwnerKind owner_kind = QueueOwnerKind::kUpscaler;
    uint32_t owner_id = 0;
    zplatform::gpu::BufferHandle readback;  // 16 bytes, map-readable; with timestamps only
  };

  UpscalerQueue() = default;

  // Waits for the slot's submission and its read-back; reads the ticks when the previous call was
  // timed, then unmaps.
  std::optional<SlotTicks> SettleSlot(size_t index);
  std::optional<SlotTicks> ReadTicks(size_t index);
  void WaitForever(WGPUFuture future);
  void Release();

  zplatform::gpu::InstanceHandle instance_;
  zplatform::gpu::DeviceHandle device_;
  zplatform::gpu::QueueHandle queue_;
  std::array<Slot, kUpscalerQueueSlots> slots_;
  zplatform::gpu::QuerySetHandle query_set_;
  zplatform::gpu::BufferHandle resolve_;  // every slot's two timestamps, 256 bytes apart
  uint64_t last_signal_ = 0;
  size_t next_slot_ = 0;
  double timestamp_frequency_ = kUpscalerTimestampFrequency;
  TickSource tick_source_;
};

// Whether a device of this back end can carry the upscalers: the port's stand-in for the
// Direct3D 12 back end is Vulkan, and the Null back end serves the tests.
bool UpscalerBackendAccepted(WGPUBackendType backend);

}  // namespace zantrel_host

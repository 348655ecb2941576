// The two callbacks the frame-generation swap chain calls on its presenter thread, and what they
// reach: the present context (the swap chain's statistics, a share of its present monitor, the
// device, the captures) and the frame-generation context (the context, its dispatch timing).
// Dawn tracks texture states itself, so the present callback records no barriers and ignores
// the states it is handed.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "host/src/presentation/present_monitor.h"
#include "host/src/upscale/ffx.h"
#include "host/src/upscale/frame_gen_ring.h"
#include "host/src/upscale/upscaler_queue.h"
#include "platform/gpu/handle.h"
#include "platform/present/swapchain_target.h"
#include "platform/vendor/abi/zv_ffx.h"

namespace zantrel_host {

inline constexpr uint32_t kMaxCaptures = 16;

// Where a capture's copy lies in its read-back buffer: rows `row_pitch` bytes apart (the width's
// bytes padded to 256), from offset 0. `format` is the DXGI code of the back buffer's format.
struct CaptureFootprint {
  uint64_t offset = 0;
  uint32_t format = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t row_pitch = 0;
};

// One presented frame copied for --fg-capture.
struct CapturedFrame {
  zplatform::gpu::InstanceHandle instance;  // whose waits map the buffer
  zplatform::gpu::BufferHandle readback;    // map-readable
  CaptureFootprint footprint;
  uint64_t frame_id = 0;
  bool generated = false;
};

// Shared by FrameGen and the present callback; every field under `mutex`.
struct FrameGenCaptures {
  std::mutex mutex;
  std::vector<CapturedFrame> frames;
  uint32_t remaining = 0;  // frames still to copy
  uint32_t written = 0;    // files written in this process
};

// The present callback's user data.
struct FrameGenPresentContext {
  std::shared_ptr<zpresent::SwapchainTarget> swapchain;  // its present count
  presentation::PresentMonitor::Recorder monitor;
  zplatform::gpu::InstanceHandle instance;
  zplatform::gpu::DeviceHandle device;  // the captures' buffers are made on it
  std::shared_ptr<FrameGenCaptures> captures;
};

// The frame-generation context and the dispatch callback's user data.
struct FrameGenContext {
  const FfxApi* api = nullptr;
  ZvFfxContext context = nullptr;
  double timestamp_frequency = kUpscalerTimestampFrequency;
  DispatchRing ring;
  // The timing objects; all null without "timestamp-query" (nothing is timed).
  zplatform::gpu::InstanceHandle instance;
  zplatform::gpu::QuerySetHandle query_set;  // 16 timestamps
  zplatform::gpu::BufferHandle resolve;      // 256 bytes per slot
  std::array<zplatform::gpu::BufferHandle, kDispatchRingSlots> readback;  // 16 bytes each
  // A slot's read-back mapping, asked for at the next dispatch (once its copy was submitted).
  std::array<WGPUFuture, kDispatchRingSlots> mapped{};
  std::array<bool, kDispatchRingSlots> copied{};
  // Tests give ticks of their own.
  std::function<std::optional<SlotTicks>(size_t slot)> tick_source;
  bool timed() const { return static_cast<bool>(query_set); }
};

// Makes the timing objects when `device` has "timestamp-query"; a failure leaves them all null.
void MakeDispatchTiming(WGPUDevice device, FrameGenContext& context);

int32_t FramegenDispatchCallback(ZvFfxDispatchFramegenDesc* desc, void* user_data);
int32_t FramegenPresentCallback(ZvFfxPresentCallbackDesc* desc, void* user_data);

// Process-wide callback counts, never reset.
uint64_t FramegenDispatchCallbacks();
uint64_t FramegenPresentCallbacks();

}  // namespace zantrel_host

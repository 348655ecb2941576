#include "host/src/wire/testing/replay.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/src/wire/testing/gpu_objects.h"
#include "host/src/wire/testing/recording_page.h"
#include "platform/gpu/adapter.h"
#include "platform/gpu/device.h"
#include "platform/gpu/instance.h"
#include "webgpu/error_capture.h"

namespace zantrel_host::wire::testing {
namespace {

// The device outlives the wires: its hooks reach the wire of the input being replayed.
struct DeviceForward {
  std::function<void(WGPUDeviceLostReason, std::string_view)> on_lost;
  std::atomic<bool> lost{false};
};

struct ReplayDevice {
  gpu::Device device;
  gpu::QueueHandle queue;
  std::shared_ptr<DeviceForward> forward;
  std::unique_ptr<SharedObjects> shared;
};

struct ReplayGpu {
  // One region for every input: mapping and unmapping 18 MiB per input cost more than the
  // decoding. The page's side of it (header and ring) is cleared of what the previous input
  // wrote; map replies left in the reply area are the host's own, never read back.
  std::shared_ptr<zplatform::shared_region::MemoryRegion> region;
  size_t ring_words_written = 0;
  gpu::InstanceHandle instance;
  gpu::AdapterHandle adapter;
  // Made on the first input and again after an input lost or destroyed it.
  std::unique_ptr<ReplayDevice> device;
};

std::unique_ptr<ReplayDevice> MakeDevice(WGPUInstance instance, WGPUAdapter adapter) {
  auto made = std::make_unique<ReplayDevice>();
  made->forward = std::make_shared<DeviceForward>();
  zplatform::gpu::DeviceOptions options;
  options.hooks.on_uncaptured_error = [](WGPUErrorType type, std::string_view message) {
    zwebgpu::ErrorCapture::Offer(type, message);
  };
  options.hooks.on_lost = [forward = made->forward](WGPUDeviceLostReason reason,
                                                    std::string_view message) {
    forward->lost = true;
    if (forward->on_lost) forward->on_lost(reason, message);
  };
  made->device =
      std::move(zplatform::gpu::CreateDevice(instance, adapter, std::move(options))).value();
  made->queue = gpu::QueueHandle(wgpuDeviceGetQueue(made->device.get()));
  made->shared = std::make_unique<SharedObjects>(SharedObjects::Make(made->device.get()));
  return made;
}

// Made once: creating a device and compiling the pipelines for every input would dominate.
// Deliberately never destroyed (the process ends without tearing it down).
ReplayGpu& Gpu() {
  static ReplayGpu* gpu = [] {
    auto* made = new ReplayGpu();
    made->instance = std::move(zplatform::gpu::CreateInstance()).value();
    made->adapter =
        std::move(zplatform::gpu::RequestAdapter(made->instance.get(),
                                                 zplatform::gpu::Backend::kNull))
            .value();
    return made;
  }();
  if (!gpu->device || gpu->device->forward->lost) {
    if (gpu->device) gpu->device->device.Close();
    gpu->device.reset();
    gpu->device = MakeDevice(gpu->instance.get(), gpu->adapter.get());
  }
  return *gpu;
}

// Waits, as "wire-poll" would, for the futures the wire handed over; true when all are done.
// A zero timeout only reports what has happened; the instance's events run (the Null device
// finishing its work) between the tries, never more often than a future is pending.
bool WaitFutures(WGPUInstance instance, std::vector<WGPUFuture>& futures) {
  constexpr int kTries = 4;
  for (int attempt = 0; !futures.empty() && attempt < kTries; ++attempt) {
    if (attempt > 0) wgpuInstanceProcessEvents(instance);
    std::erase_if(futures, [&](WGPUFuture future) {
      WGPUFutureWaitInfo info{future, false};
      wgpuInstanceWaitAny(instance, 1, &info, 0);
      return info.completed;
    });
  }
  return futures.empty();
}

// What an input leaves on the device after its wire is gone: released objects and queued
// uploads are freed at the device's next tick. Any error the tick raises belongs to no input,
// and a future still pending is waited for here so that its callback runs in no later input.
void SettleDevice(WGPUInstance instance, ReplayDevice& device, std::vector<WGPUFuture>& futures) {
  zwebgpu::ErrorCapture ignored;
  wgpuDeviceTick(device.device.get());
  WaitFutures(instance, futures);
  futures.clear();
}

uint32_t WordAt(std::span<const uint8_t> input, size_t index) {
  uint32_t word = 0;
  const size_t at = index * 4;
  if (at < input.size()) std::memcpy(&word, input.data() + at, std::min<size_t>(4, input.size() - at));
  return word;  // little-endian on this machine, as the page writes
}

}  // namespace

void ReplayInput(std::span<const uint8_t> input, const ReplayPrint& print) {
  ReplayGpu& gpu = Gpu();
  ReplayDevice& device = *gpu.device;
  auto page = std::make_shared<RecordingPage>();
  page->region = gpu.region;
  WireArgs args;
  args.page = page;
  args.ring_mib = 1;
  args.env = [](std::string_view name) -> std::optional<std::string> {
    if (name == "ZANTREL_WIRE_PIPES") return "0";
    if (name == "ZANTREL_WIRE_SNAP_MB") return "1";
    if (name == "ZANTREL_WIRE_ERRORS") return "0";
    return std::nullopt;
  };
  std::unique_ptr<Wire> wire = Wire::New(std::move(args));
  device.forward->on_lost = wire->DeviceHooks().on_lost;
  wire->AttachDeviceForTesting(gpu.instance.get(), gpu.adapter.get(), device.device.get(),
                               device.queue.get(), /*poll_thread=*/false);
  std::vector<WGPUFuture> futures;
  if (wire->ShareBuffer().ok()) {
    FillObjects(*wire, device.device.get(), device.queue.get(), *device.shared);
    if (gpu.region != page->region) {
      gpu.region = page->region;
    } else {
      const std::vector<uint32_t> zeros(std::max<size_t>(gpu.ring_words_written, kRingStart), 0);
      page->region->PageWriteWords(0, std::span(zeros.data(), kRingStart));
      page->region->PageWriteWords(kRingStart, std::span(zeros.data(), gpu.ring_words_written));
    }

    const size_t total_words = (input.size() + 3) / 4;
    const uint32_t flushes = std::min(WordAt(input, 0), kMaxReplayFlushes);
    const size_t ring_from = 1 + flushes;
    const size_t ring_count =
        std::min<size_t>(total_words > ring_from ? total_words - ring_from : 0,
                         wire->layout().ring_words());
    std::vector<uint32_t> ring(ring_count);
    for (size_t i = 0; i < ring_count; ++i) ring[i] = WordAt(input, ring_from + i);
    page->region->PageWriteWords(kRingStart, ring);
    gpu.ring_words_written = ring_count;

    // What the wire posted before the first flush comes out with that flush, the rest as it is
    // posted; nothing is printed for an input without flushes or after its last.
    if (flushes > 0) {
      for (const std::string& post : page->Take()) print(post);
      page->sink = [&print](std::string_view post) { print(post); };
    }
    for (uint32_t i = 0; i < flushes; ++i) {
      wire->Decode(WordAt(input, 1 + i), 0);
      // What "wire-poll" would do between two messages: the callbacks of finished work run.
      std::vector<WGPUFuture> taken = wire->TakeUnpolledFutures();
      futures.insert(futures.end(), taken.begin(), taken.end());
      WaitFutures(gpu.instance.get(), futures);
      wire->Pump();
      print("done " + std::to_string(page->region->PageLoadWord(kHDone)));
    }
    page->sink = nullptr;
  }
  std::vector<WGPUFuture> taken = wire->TakeUnpolledFutures();
  futures.insert(futures.end(), taken.begin(), taken.end());
  wire.reset();
  device.forward->on_lost = nullptr;
  SettleDevice(gpu.instance.get(), device, futures);
}

}  // namespace zantrel_host::wire::testing

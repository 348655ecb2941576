#include "host/src/wire/wire.h"

#include <system_error>
#include <utility>

#include "host/src/process/panic.h"
#include "host/src/process/stderr_writer.h"
#include "host/src/presentation/swapchain.h"
#include "host/src/wire/layout.h"
#include "host/src/wire/messages.h"
#include "host/src/wire/worker_threads.h"
#include "webgpu/error_capture.h"
#include "platform/clock/clock.h"
#include "platform/gpu/string_view.h"

namespace zantrel_host::wire {

namespace gpu = zplatform::gpu;

std::unique_ptr<Wire> Wire::New(WireArgs args) {
  WireSettings settings = ReadWireSettings(args.env, args.ring_mib, args.processors);
  if (settings.ring_clamped) WriteStderrLine(msg::kRingClamped);
  return std::unique_ptr<Wire>(new Wire(std::move(args), settings));
}

Wire::Wire(WireArgs args, WireSettings settings)
    : args_(std::move(args)),
      settings_(settings),
      pacer_(presentation::Pacer::FromEnvironment(true)),
      reply_area_(kReplyBytes),
      queue_events_(std::make_shared<CallbackQueue>()),
      pipe_stats_(std::make_shared<PipeStats>()) {
  queue_events_->wake = args_.wake;
  ticks_.frame_end_seen = true;
  if (settings_.hitch_ms > 0) {
    clock_.op_time_table = std::make_unique<std::array<FrameClock::OpTime, 256>>();
  }
  calls_.upscaler_host = args_.upscaler_host;
  calls_.frame_gen = args_.frame_gen;
  // The Reflex sleep's thread wakes the loop when it is done, so the tick goes out at once.
  calls_.reflex_gate.set_waker(args_.wake);
  if (settings_.pipe_workers > 0) {
    pipe_jobs_ = std::make_shared<Channel<PipeJob>>();
    for (uint64_t i = 0; i < settings_.pipe_workers; ++i) {
      pipe_threads_.push_back(StartPipeWorker(i, pipe_jobs_));
    }
  }
}

Wire::~Wire() {
  // Workers finish what is queued, then see the closed channel; join them before the state they
  // share goes.
  if (pipe_jobs_) pipe_jobs_->Close();
  if (poll_futures_) poll_futures_->Close();
  if (gc_jobs_) gc_jobs_->Close();
  for (std::jthread& thread : pipe_threads_) thread.join();
  if (poll_thread_.joinable()) poll_thread_.join();
  if (gc_thread_.joinable()) gc_thread_.join();
}

zb::Status Wire::ShareBuffer() {
  if (!region_) {
    const uint64_t bytes = layout().total_bytes();
    auto region = args_.page->CreateRegion(bytes);
    if (!region.ok()) {
      return zb::MakeError(zb::ErrorKind::kUnavailable,
                           msg::CreateSharedBuffer(bytes, region.error().message));
    }
    region_ = std::move(region).value();
    view_ = region_->View();
  }

  // What the previous document left.
  DestroyPageUpscalers();
  calls_.pending_framegen.reset();
  framegen_limit_ = true;
  if (args_.own_swapchain) args_.own_swapchain->DropFramegenSwapchain();

  read_pos_ = layout().ring_start();
  consumed_ = 0;
  lap_base_ = 0;
  reply_area_.Reset();
  selected_pass_ = 0;
  ResetFrameClock();
  region_->StoreWord(kHDone, 0);
  region_->StoreWord(kHTick, 0);
  region_->Publish();

  if (!args_.page->OnAllowedOrigin()) {
    return zb::MakeError(zb::ErrorKind::kInvalidInput, std::string(msg::kHelloOffOrigin));
  }
  if (zb::Status posted = args_.page->PostRegion(*region_, SharedBufferJson(layout()));
      !posted.ok()) {
    return zb::MakeError(zb::ErrorKind::kUnavailable, msg::PostSharedBuffer(posted.error().message));
  }
  return zb::Ok();
}

gpu::DeviceHooks Wire::DeviceHooks() const {
  gpu::DeviceHooks hooks;
  // Every call of the wire runs in a capture; an error outside one has no record to belong to.
  hooks.on_uncaptured_error = [](WGPUErrorType type, std::string_view message) {
    zwebgpu::ErrorCapture::Offer(type, message);
  };
  hooks.on_lost = [queue = queue_events_](WGPUDeviceLostReason reason, std::string_view message) {
    // A cancelled callback (the instance went first) or a creation that failed is no loss of a
    // device the page had.
    if (reason == WGPUDeviceLostReason_CallbackCancelled ||
        reason == WGPUDeviceLostReason_FailedCreation) {
      return;
    }
    queue->Push(DeviceLost{std::string(reason == WGPUDeviceLostReason_Destroyed
                                           ? msg::kLostDestroyed
                                           : msg::kLostUnknown),
                           std::string(message)});
  };
  return hooks;
}

void Wire::AttachDeviceForTesting(WGPUInstance instance, WGPUAdapter adapter, WGPUDevice device,
                                  WGPUQueue queue, bool poll_thread) {
  wgpuInstanceAddRef(instance);
  wgpuAdapterAddRef(adapter);
  wgpuDeviceAddRef(device);
  wgpuQueueAddRef(queue);
  instance_ = gpu::InstanceHandle(instance);
  adapter_ = gpu::AdapterHandle(adapter);
  device_ = gpu::DeviceHandle(device);
  queue_ = gpu::QueueHandle(queue);
  device_lost_ = false;
  if (poll_thread) StartPollThread();
}

void Wire::StartPollThread() {
  // A new device ends the old thread after its current poll.
  if (poll_futures_) poll_futures_->Close();
  if (poll_thread_.joinable()) poll_thread_.join();
  wgpuInstanceAddRef(instance_.get());
  poll_futures_ = std::make_shared<Channel<WGPUFuture>>();
  try {
    poll_thread_ = wire::StartPollThread(gpu::InstanceHandle(instance_.get()), poll_futures_);
  } catch (const std::system_error&) {
    // Without its poller no map or work-done callback of the device would ever fire.
    Panic(msg::kPollerPanic);
  }
}

void Wire::PollFuture(WGPUFuture future) {
  if (poll_futures_) {
    poll_futures_->Send(future);
  } else if (unpolled_futures_.size() < kUnpolledFutureLimit) {
    unpolled_futures_.push_back(future);
  }
}

void Wire::GcDestroy(gpu::BufferHandle buffer, uint32_t id) {
  if (!gc_jobs_) {
    gc_jobs_ = std::make_shared<Channel<PipeJob>>();
    gc_thread_ = StartGcThread(gc_jobs_);
  }
  auto held = std::make_shared<gpu::BufferHandle>(std::move(buffer));
  PipeJob job = [held, id, hitch_ms = settings_.hitch_ms] {
    const int64_t start = zplatform::QpcNow();
    {
      zwebgpu::ErrorCapture ignored;  // errors of the destruction are of no one's concern
      wgpuBufferDestroy(held->get());
    }
    held->reset();
    const double ms = zplatform::TicksToMs(zplatform::QpcNow() - start);
    if (ms > 1.5 && hitch_ms > 0) WriteStderrLine(msg::SlowDestroy(id, ms));
  };
  if (!gc_jobs_->Send(job)) job();
}

void Wire::StoreTickWord(uint32_t ticks_issued) {
  if (!region_) return;
  region_->StoreWord(kHTick, ticks_issued);
  region_->Publish();
}

void Wire::StoreVblankWord(uint32_t vblank_us) {
  if (!region_) return;
  region_->StoreWord(kHVblank, vblank_us);
  region_->Publish();
}

void Wire::PostJson(const Json& value) {
  // Implementation texts may hold bytes that are not UTF-8; they go out replaced, not thrown.
  args_.page->PostJson(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace zantrel_host::wire

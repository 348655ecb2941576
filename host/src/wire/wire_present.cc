// PRESENT and FRAME_END: the frame's canvas texture goes to the own swapchain after the batched
// writes and an encoder of its own (which also copies the frame for a pending `--wire-shot`
// capture), with the present figures and the GPU-done record; the page's
// frame end retires the frame and keeps its timing for the end of the decode.
#include <bit>
#include <optional>
#include <string>
#include <utility>

#include "host/src/presentation/swapchain.h"
#include "host/src/wire/messages.h"
#include "host/src/wire/wire.h"
#include "platform/clock/clock.h"

namespace zantrel_host::wire {

namespace {

zb::Error Fail(std::string text) {
  return zb::MakeError(zb::ErrorKind::kInvalidInput, std::move(text));
}

double MsSince(int64_t start) { return zplatform::TicksToMs(zplatform::QpcNow() - start); }

// What the GPU-done callback of a presented frame hands to the swapchain's statistics.
struct FrameDone {
  std::shared_ptr<presentation::PresentStats> stats;
  std::shared_ptr<const presentation::VblankCells> vblank;
  int64_t tick = 0;
  int64_t present_call = 0;
  int64_t target = 0;
};

struct GpuDone {
  std::shared_ptr<GpuDoneSeries> series;
  int64_t since = 0;
};

// Runs on "wire-poll"; owns its data.
void RecordFrameDone(WGPUQueueWorkDoneStatus status, WGPUStringView, void* data, void*) {
  std::unique_ptr<FrameDone> done(static_cast<FrameDone*>(data));
  if (status != WGPUQueueWorkDoneStatus_Success) return;
  done->stats->RecordFrame(done->vblank.get(), done->tick, done->present_call, zplatform::QpcNow(),
                           done->target);
}

void RecordGpuDone(WGPUQueueWorkDoneStatus status, WGPUStringView, void* data, void*) {
  std::unique_ptr<GpuDone> done(static_cast<GpuDone*>(data));
  if (status != WGPUQueueWorkDoneStatus_Success) return;
  const float ms = static_cast<float>(MsSince(done->since));
  std::lock_guard lock(done->series->mutex);
  done->series->ms.push_back(ms);
}

double F64(uint32_t low, uint32_t high) {
  return std::bit_cast<double>(static_cast<uint64_t>(low) | (static_cast<uint64_t>(high) << 32));
}

}  // namespace

zb::Status Wire::PresentRecord(const RecordReader& r) {
  TRY_ASSIGN(const auto words, r.Fixed<1>());
  LatencyMarker(true);
  return Present(words[0]);
}

zb::Status Wire::Present(uint32_t id) {
  const int64_t t0 = zplatform::QpcNow();
  if (!device_) return Fail(std::string(msg::kNoDevice));
  if (!queue_) return Fail(std::string(msg::kNoQueue));
  const auto* texture = std::get_if<TextureSlot>(&Slot(id));
  if (texture == nullptr) return Fail(msg::NotATexture(id));

  // The frame's views of the back buffer go with the frame.
  for (const uint32_t view : std::exchange(canvas_views_, {})) {
    if (std::holds_alternative<gpu::TextureViewHandle>(Slot(view))) ReleaseSlot(TakeSlot(view));
  }

  gpu::CommandEncoderHandle encoder;
  Captured([&] {
    encoder = gpu::CommandEncoderHandle(wgpuDeviceCreateCommandEncoder(device_.get(), nullptr));
  });
  // A pending capture copies the frame in the present's own encoder, ahead of the submit.
  std::optional<ShotReadback> shot;
  const std::optional<std::string> shot_path = std::exchange(canvas_.shot_request, std::nullopt);
  if (shot_path) shot = ShotCopy(encoder.get(), texture->texture.get());
  // The implementation moves the back buffer into its present state itself; the encoder is
  // still finished and submitted, so that the present keeps its place among the submits and
  // its errors are reported.
  gpu::CommandBufferHandle commands;
  Captured([&] {
    commands = gpu::CommandBufferHandle(wgpuCommandEncoderFinish(encoder.get(), nullptr));
  });
  std::vector<gpu::CommandBufferHandle> list;
  if (std::optional<gpu::CommandBufferHandle> batch = FlushWriteBatch()) {
    list.push_back(std::move(*batch));
  }
  list.push_back(std::move(commands));
  std::vector<WGPUCommandBuffer> raw;
  for (const auto& buffer : list) raw.push_back(buffer.get());
  Captured([&] { wgpuQueueSubmit(queue_.get(), raw.size(), raw.data()); });
  list.clear();
  encoder.reset();
  if (shot) FinishShot(std::move(*shot), *shot_path);

  // The page gives the id back at present; the back buffer stays the swapchain's.
  if (texture->swapchain_owned) ReleaseSlot(TakeSlot(id));
  canvas_texture_.reset();

  presentation::OwnSwapchain* own = args_.own_swapchain.get();
  const int64_t tick = clock_.pending_ticks.empty() ? 0 : clock_.pending_ticks.front().qpc;
  if (own != nullptr && tick != 0) own->set_frame_start(tick);
  const int64_t t1 = zplatform::QpcNow();
  zb::Status presented = zb::Ok();
  if (own != nullptr) {
    presented = own->Present();
  } else {
    presented = Fail(std::string(msg::kNoOwnSwapchain));
  }
  clock_.presented_this_frame = true;

  const bool framegen =
      own != nullptr && own->configured() != nullptr && own->configured()->framegen;
  if (own != nullptr && !framegen && poll_running()) {
    auto done = std::make_unique<FrameDone>();
    done->stats = own->present_stats();
    done->vblank = own->vblank_link();
    done->tick = tick;
    done->present_call = t1;
    done->target =
        clock_.frames_in_flight.empty() ? 0 : clock_.frames_in_flight.front().pacer_target;
    WGPUQueueWorkDoneCallbackInfo callback{};
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    callback.callback = RecordFrameDone;
    callback.userdata1 = done.release();
    WGPUFuture future{};
    Captured([&] { future = wgpuQueueOnSubmittedWorkDone(queue_.get(), callback); });
    PollFuture(future);
  }
  // Frame-generation changes happen between frames.
  if (calls_.pending_framegen) framegen_set();
  if (settings_.gpu_timing && poll_running()) {
    WGPUQueueWorkDoneCallbackInfo callback{};
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    callback.callback = RecordGpuDone;
    callback.userdata1 =
        std::make_unique<GpuDone>(GpuDone{canvas_.gpu_done, zplatform::QpcNow()}).release();
    WGPUFuture future{};
    Captured([&] { future = wgpuQueueOnSubmittedWorkDone(queue_.get(), callback); });
    PollFuture(future);
  }

  canvas_.present_count += 1;
  canvas_.present_ms_total += MsSince(t0);
  canvas_.present_times.push_back(static_cast<double>(t0) / zplatform::kClockFrequency);
  EndStatsFrame();
  if (!presented.ok()) return Fail(presented.error().message);
  return zb::Ok();
}

zb::Status Wire::FrameEndRecord(const RecordReader& r) {
  const uint32_t payload = r.payload_words();
  uint32_t want = 0;
  if (payload >= 1) {
    TRY_ASSIGN(want, r.Word(0));
  }
  ticks_.frame_end_seen = true;
  ticks_.page_wants_tick = want != 0;
  if (clock_.markers_armed) {
    if (!clock_.presented_this_frame) {
      LatencyMarker(true);
      if (LatencyMarkers* markers = args_.latency_markers.get()) {
        const std::optional<uint64_t> current = markers->CurrentToken();
        if (current && *current != 0) markers->SetMarker(MarkerKind::kRenderSubmitEnd, *current);
      }
    }
    clock_.markers_armed = false;
  }
  const std::optional<PendingTick> tick = PopFrame();
  if (tick && payload >= 5) {
    TRY_ASSIGN(const auto times, r.Fixed<4>(1));
    clock_.last_frame_end = LastFrameEnd{
        tick->qpc,        tick->kind,       F64(times[0], times[1]), F64(times[2], times[3]),
        msg_arrival_qpc_, decode_start_qpc_};
  }
  return zb::Ok();
}

}  // namespace zantrel_host::wire

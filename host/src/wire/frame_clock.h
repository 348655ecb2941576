// The wire's side of the page's frame clock and of its canvas: the frames in flight and the ticks
// handed out, the latency markers of the frame being decoded, the frame-end and tick series, the
// hitch report's per-opcode timing, and the canvas configuration with the present figures. Main
// thread only, apart from the GPU-done series the present's work-done callback fills.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/src/window/pump_links.h"
#include "platform/gpu/handle.h"

namespace zantrel_host::wire {

// Series grow only while their guard series holds fewer samples than this.
inline constexpr size_t kSeriesBound = 65'536;

// One frame the host issued a tick for.
struct FrameEntry {
  uint64_t token = 0;           // from the tick's Reflex sleep; 0: none
  int64_t pacer_target = 0;     // the vblank the pacer aimed the frame at; 0: none
  bool started = false;         // its tick went to the page
  bool simulation_end = false;  // marker 1 went out
};

// A tick handed to the page: when it went, and how.
struct PendingTick {
  int64_t qpc = 0;
  TickDelivery kind = TickDelivery::kPosted;
};

// A FRAME_END's data, kept until the end of its decode.
struct LastFrameEnd {
  int64_t tick_qpc = 0;
  TickDelivery kind = TickDelivery::kPosted;
  double page_tick_ms = 0;
  double page_end_ms = 0;
  int64_t arrival_qpc = 0;
  int64_t decode_start_qpc = 0;
};

// Milliseconds the GPU took past the present call, filled on "wire-poll".
struct GpuDoneSeries {
  std::mutex mutex;
  std::vector<float> ms;  // guarded by mutex
};

struct FrameClock {
  std::deque<FrameEntry> frames_in_flight;
  std::deque<PendingTick> pending_ticks;
  bool presented_this_frame = false;

  // ---- latency markers of the frame being decoded
  bool markers_armed = false;
  bool frame_token_set = false;
  bool markers_sent = false;
  bool marker2_deferred = false;

  // ---- frame timing
  std::optional<LastFrameEnd> last_frame_end;
  std::vector<float> fe_gap_ms;
  std::vector<double> fe_tick_offset_ms;
  std::vector<double> fe_flush_offset_ms;
  std::vector<float> fe_page_ms;
  std::vector<float> fe_queue_ms;
  std::vector<float> fe_decode_ms;
  std::optional<double> prev_page_end_ms;
  // Of the last flush that carried a FRAME_END; 0 before the first.
  int64_t fe_arrival_qpc = 0;
  int64_t fe_decode_end_qpc = 0;

  // ---- ticks
  std::vector<float> tick_interval_ms;
  std::vector<float> tick_ready_post_ms;
  std::vector<float> tick_post_call_ms;
  std::array<uint64_t, 3> ticks_by_kind{};
  // Survives a new document, so that its first tick is measured against the last one.
  std::optional<int64_t> last_tick_qpc;
  // Clock ticks and count per opcode decoded since the last tick; only with hitch reports on.
  struct OpTime {
    int64_t ticks = 0;
    uint64_t count = 0;
  };
  std::unique_ptr<std::array<OpTime, 256>> op_time_table;
};

struct CanvasState {
  bool configured = false;
  std::optional<WGPUTextureFormat> format;  // none until a CONFIGURE stored one
  bool premultiplied = false;
  uint32_t width = 0;  // of the last CUR_TEX
  uint32_t height = 0;
  std::optional<std::string> shot_request;  // path of a pending capture
  // With --wire-raf page the page paces itself: CUR_TEX stamps the frame start.
  bool page_paced = false;

  // ---- present figures (the statistics frames are the data movement's FrameStats)
  uint32_t present_count = 0;  // since the pump last took it
  double present_ms_total = 0;
  std::vector<double> present_times;  // seconds
  // A statistics reset gives a new series; a callback holding the old one appends unseen.
  std::shared_ptr<GpuDoneSeries> gpu_done = std::make_shared<GpuDoneSeries>();
};

}  // namespace zantrel_host::wire

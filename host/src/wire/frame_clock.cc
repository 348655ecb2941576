// The wire's side of the page's frame clock: frames in flight and the ticks handed out, the
// "[hitch]" report, the latency markers of each page frame, and the frame-end series that every
// decode carrying a FRAME_END adds to.
#include <algorithm>
#include <string>
#include <vector>

#include "host/src/process/stderr_writer.h"
#include "host/src/wire/messages.h"
#include "host/src/wire/pcl_ping.h"
#include "host/src/wire/wire.h"
#include "platform/clock/clock.h"

namespace zantrel_host::wire {

namespace {

double MsBetween(int64_t from, int64_t to) { return zplatform::TicksToMs(to - from); }

template <typename T>
double LastOr(const std::vector<T>& series, double none) {
  return series.empty() ? none : static_cast<double>(series.back());
}

// The opcodes that took time since the last tick, longest first (ties in opcode order), at most
// four.
std::string DecodedSince(const std::array<FrameClock::OpTime, 256>& table) {
  std::vector<uint32_t> ops;
  for (uint32_t op = 0; op < table.size(); ++op) {
    if (table[op].ticks != 0) ops.push_back(op);
  }
  // Example: ticks of 5, 9 and 5 for opcodes 1, 2 and 3 give the order 2, 1, 3, since a stable
  // sort leaves equal times as they were collected.
  std::stable_sort(ops.begin(), ops.end(),
                   [&](uint32_t a, uint32_t b) { return table[a].ticks > table[b].ticks; });
  if (ops.size() > 4) ops.resize(4);
  std::string text;
  for (const uint32_t op : ops) {
    if (!text.empty()) text += ", ";
    text += msg::HitchOp(op, zplatform::TicksToMs(table[op].ticks), table[op].count);
  }
  return text;
}

}  // namespace

// Drops the frames and ticks of the old document. The sample series stay, and with markers
// disarmed LatencyMarker sends nothing until ArmMarkers runs again.
void Wire::ResetFrameClock() {
  ticks_.frame_end_seen = true;
  ticks_.ticks_issued = 0;
  ticks_.ticks_delivered = 0;
  clock_.pending_ticks.clear();
  clock_.frames_in_flight.clear();
  clock_.markers_armed = false;
}

uint32_t Wire::TakePresentCount() { return std::exchange(canvas_.present_count, 0); }

uint64_t Wire::ReflexSleep() {
  return args_.latency_markers ? args_.latency_markers->ReflexSleep(calls_.reflex_gate) : 0;
}

bool Wire::ReflexSleepAsync() {
  return args_.latency_markers ? args_.latency_markers->ReflexSleepAsync(calls_.reflex_gate) : true;
}

void Wire::PushFrame(uint64_t token, int64_t target_vblank) {
  clock_.frames_in_flight.push_back(FrameEntry{token, target_vblank, false, false});
}

// Ends the oldest frame and hands back the oldest tick, if one is pending. Frames that did not
// present raise the owed ticks up to 2: starting from 0 with none spent, three in a row give 1, 2,
// 2.
std::optional<PendingTick> Wire::PopFrame() {
  if (!clock_.frames_in_flight.empty()) clock_.frames_in_flight.pop_front();
  // A frame without a present used no swapchain slot: the next tick need not wait for the
  // frame-latency object.
  if (!clock_.presented_this_frame)
    ticks_.owed_ticks = std::min<uint32_t>(ticks_.owed_ticks + 1, 2);
  clock_.presented_this_frame = false;
  if (clock_.pending_ticks.empty()) return std::nullopt;
  const PendingTick tick = clock_.pending_ticks.front();
  clock_.pending_ticks.pop_front();
  return tick;
}

void Wire::ArmMarkers() {
  clock_.markers_armed = true;
  LatencyMarkers* markers = args_.latency_markers.get();
  if (markers == nullptr) return;
  clock_.markers_sent = false;
  clock_.marker2_deferred = false;
  if (!clock_.frames_in_flight.empty()) {
    clock_.frame_token_set = true;
    markers->SetCurrentToken(clock_.frames_in_flight.front().token);
  } else {
    // Left false though a fresh token may be current, so that LatencyMarker can still switch to
    // the token of a frame that joins later.
    clock_.frame_token_set = false;
    if (const std::optional<uint64_t> token = markers->NewFrameToken()) {
      markers->SetCurrentToken(*token);
    }
  }
}

void Wire::FrameEndMarker() {
  LatencyMarkers* markers = args_.latency_markers.get();
  if (markers == nullptr) return;
  auto& frames = clock_.frames_in_flight;
  for (size_t i = 0; i < frames.size(); ++i) {
    FrameEntry& entry = frames[i];
    // Picks the oldest frame whose tick went out and whose marker 1 has not, then returns. With
    // frame A ended, B started and C unstarted, B is the one marked.
    if (!entry.started || entry.simulation_end) continue;
    // Set even for token 0, otherwise such a frame would be picked again at the next frame end.
    entry.simulation_end = true;
    if (entry.token != 0) markers->SetMarker(MarkerKind::kSimulationEnd, entry.token);
    // Marker 2 waited for this frame's marker 1.
    if (i == 0 && clock_.frame_token_set && clock_.markers_armed && clock_.marker2_deferred) {
      const std::optional<uint64_t> current = markers->CurrentToken();
      if (current && *current != 0) markers->SetMarker(MarkerKind::kRenderSubmitStart, *current);
      clock_.markers_sent = true;
      clock_.marker2_deferred = false;
    }
    return;
  }
}

// Sends marker 2 once for the armed frame: the first submit or present that gets through sets
// markers_sent, and later calls return at the top. Marker 1 must precede it, so a submit that
// comes too early is only noted and FrameEndMarker sends the marker.
void Wire::LatencyMarker(bool at_present) {
  LatencyMarkers* markers = args_.latency_markers.get();
  if (markers == nullptr || !clock_.markers_armed || clock_.markers_sent) return;
  auto& frames = clock_.frames_in_flight;
  if (!clock_.frame_token_set) {
    // No frame was in flight when the markers were armed; the first one with a real token is
    // adopted now.
    const auto with_token = std::find_if(frames.begin(), frames.end(),
                                         [](const FrameEntry& e) { return e.token != 0; });
    if (with_token != frames.end()) {
      clock_.frame_token_set = true;
      markers->SetCurrentToken(with_token->token);
      markers->PublishProcessToken(with_token->token);
    }
  }
  if (clock_.frame_token_set && !frames.empty() && !frames.front().simulation_end) {
    // A submit inside the frame waits for the frame's end (its flush) to send marker 1 first.
    if (!at_present) {
      clock_.marker2_deferred = true;
      return;
    }
    // A present does not wait, so marker 1 goes out from here, and the flag keeps FrameEndMarker
    // from sending it again.
    frames.front().simulation_end = true;
    const std::optional<uint64_t> current = markers->CurrentToken();
    if (current && *current != 0) markers->SetMarker(MarkerKind::kSimulationEnd, *current);
  }
  const std::optional<uint64_t> current = markers->CurrentToken();
  if (current && *current != 0) markers->SetMarker(MarkerKind::kRenderSubmitStart, *current);
  clock_.markers_sent = true;
  clock_.marker2_deferred = false;
}

// Records one tick going to the page: reports it if late, adds it to the series, then starts the
// oldest unstarted frame. Example: last tick at 0 ms, frame end arrived at 5, decoded at 8, next
// tick ready at 9 and posted at 20 gives 20 in all, split into 5, 3, 1 and 11.
void Wire::HitchReport(int64_t ready, int64_t posted, int64_t after_post, TickDelivery how) {
  const int64_t a = ready;
  const int64_t b = posted;
  const int64_t c = after_post;
  const uint32_t kind = static_cast<uint32_t>(how);
  if (clock_.last_tick_qpc) {
    const int64_t f = *clock_.last_tick_qpc;
    if (settings_.hitch_ms > 0 && MsBetween(f, b) > settings_.hitch_ms) {
      // A frame end older than the last tick is moved up to that tick, which makes its share 0
      // instead of negative.
      const int64_t g = std::max(clock_.fe_arrival_qpc, f);
      const int64_t h = std::max(clock_.fe_decode_end_qpc, f);
      const msg::HitchFigures figures{MsBetween(f, b),
                                      MsBetween(f, g),
                                      MsBetween(g, h),
                                      MsBetween(h, a),
                                      MsBetween(a, b),
                                      kind,
                                      LastOr(clock_.fe_gap_ms, -1.0),
                                      LastOr(clock_.fe_page_ms, -1.0),
                                      LastOr(clock_.fe_queue_ms, -1.0),
                                      LastOr(clock_.fe_decode_ms, -1.0)};
      WriteStderrLine(msg::HitchLine(
          figures, clock_.op_time_table ? DecodedSince(*clock_.op_time_table) : std::string()));
    }
  }
  // The table counts what was decoded between two ticks.
  if (clock_.op_time_table) clock_.op_time_table->fill({});
  // The first tick has no predecessor, so it yields no interval and is not counted by kind. The
  // interval series bounds the others here; the posting series may be shorter, as a tick taken
  // ahead was not posted.
  if (clock_.last_tick_qpc && clock_.tick_interval_ms.size() < kSeriesBound) {
    clock_.tick_interval_ms.push_back(static_cast<float>(MsBetween(*clock_.last_tick_qpc, b)));
    if (how != TickDelivery::kTakenAhead) {
      clock_.tick_ready_post_ms.push_back(static_cast<float>(MsBetween(a, b)));
      clock_.tick_post_call_ms.push_back(static_cast<float>(MsBetween(b, c)));
    }
    clock_.ticks_by_kind[kind] += 1;
  }
  clock_.last_tick_qpc = b;
  clock_.pending_ticks.push_back(PendingTick{b, how});

  const auto unstarted =
      std::find_if(clock_.frames_in_flight.begin(), clock_.frames_in_flight.end(),
                   [](const FrameEntry& e) { return !e.started; });
  if (unstarted == clock_.frames_in_flight.end()) return;
  unstarted->started = true;
  LatencyMarkers* markers = args_.latency_markers.get();
  if (markers == nullptr) return;
  if (unstarted->token != 0) markers->SetMarker(MarkerKind::kSimulationStart, unstarted->token);
  // The exchange takes the ping exactly once. With no markers or no frame to start the code
  // returned earlier, so the ping stays pending for a later tick.
  if (PclPingPending().exchange(false)) {
    if (unstarted->token != 0) markers->SetMarker(MarkerKind::kPcLatencyPing, unstarted->token);
    calls_.reflex_gate.pings += 1;
  }
}

void Wire::EndDecodeTiming(int64_t decode_end_qpc) {
  if (!clock_.last_frame_end) return;
  const LastFrameEnd fe = *clock_.last_frame_end;
  clock_.last_frame_end.reset();
  // fe_page_ms gains a sample on each pass through here, so its size bounds the others; the tick
  // offsets and gaps can only be shorter.
  if (clock_.fe_page_ms.size() < kSeriesBound) {
    // A tick the page took ahead was never posted: it has no host time to compare with.
    if (fe.kind != TickDelivery::kTakenAhead) {
      clock_.fe_tick_offset_ms.push_back(fe.page_tick_ms - zplatform::TicksToMs(fe.tick_qpc));
    }
    if (clock_.prev_page_end_ms) {
      // Page clock on both sides: a frame ended at 100.0 and a next tick at 104.5 give a gap of
      // 4.5 ms.
      clock_.fe_gap_ms.push_back(static_cast<float>(fe.page_tick_ms - *clock_.prev_page_end_ms));
    }
    clock_.fe_flush_offset_ms.push_back(zplatform::TicksToMs(fe.arrival_qpc) - fe.page_end_ms);
    clock_.fe_page_ms.push_back(static_cast<float>(fe.page_end_ms - fe.page_tick_ms));
    clock_.fe_queue_ms.push_back(
        static_cast<float>(MsBetween(fe.arrival_qpc, fe.decode_start_qpc)));
    clock_.fe_decode_ms.push_back(
        static_cast<float>(MsBetween(fe.decode_start_qpc, decode_end_qpc)));
  }
  // Updated even when the series are full, because HitchReport needs the times of the last frame
  // end.
  clock_.prev_page_end_ms = fe.page_end_ms;
  clock_.fe_arrival_qpc = fe.arrival_qpc;
  clock_.fe_decode_end_qpc = decode_end_qpc;
}

}  // namespace zantrel_host::wire

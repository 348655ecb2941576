/*
 * Turns the messages a page sends over the wire into calls on the wire, the pump and the app's
 * shared state. OnWireMessage is the entry: a bare number is a write total and goes to WriteTotal,
 * an object is dispatched on its "t" member, and an unknown type is ignored. Replies go back
 * through Post. Write totals and frame-end messages share the tick counters and flags that decide
 * when the page gets its next frame tick. The CPU mark is shared too: "mark" sets it, "mark" or
 * "hstats" uses it up, and "result" reports what the marks measured.
 */
#include "host/src/window/wire_messages.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/json_helpers.h"
#include "host/src/hosting/page_log.h"
#include "host/src/presentation/cross_adapter.h"
#include "host/src/process/stderr_writer.h"
#include "host/src/window/app.h"
#include "host/src/window/loop_pacing.h"
#include "host/src/window/message_readers.h"
#include "host/src/window/page_messages.h"
#include "host/src/window/process_times.h"
#include "host/src/window/run_result.h"
#include "host/src/window/window_messages.h"
#include "platform/clock/clock.h"

namespace zantrel_host {

namespace {

using Json = nlohmann::ordered_json;

// Without a HUD the message is dropped silently.
void Post(App& app, const Json& message) {
  if (app.shared->hud) app.shared->hud->PostJson(MessageText(message));
}

// The subtraction is done on integers, before the conversion, so large counter values lose no
// precision.
double SecondsSince(int64_t at) {
  return static_cast<double>(zplatform::QpcNow() - at) /
         static_cast<double>(zplatform::kClockFrequency);
}

// The measured window's CPU use, ending it.
Json TakeCpuUsage(App& app) {
  // The mark must be set: callers test it first, as it is dereferenced unchecked. The exchange
  // clears it, so one mark yields one measurement.
  const CpuMark mark = *std::exchange(app.page_messages.cpu_mark, std::nullopt);
  return cpu_usage_json(mark.times, webview_process_times(app.page_layer.get()),
                        SecondsSince(mark.at));
}

// The per-flush hot path: the page's running write total, whose fraction flags how its frame
// ended (0.25: it took a tick issued ahead; 0.5: it waits for one). A waiting page gets its tick
// from here, before the flush is decoded, not from the next pump iteration.
void WriteTotal(App& app, double total, int64_t arrival) {
  PageWire& wire = *app.wire;
  WireTicks& ticks = wire.ticks();
  PumpState& pump = app.pump;
  // Quarters and halves are exact in a double, so the equality tests below are reliable: 1000.25
  // leaves exactly 0.25. NaN and infinity match neither.
  const double fraction = total - std::trunc(total);
  bool counted = false;
  if (fraction == 0.25) {
    wire.FrameEndMarker();
    // The page already has this tick, so nothing is posted; only the count and the pump's flags
    // are brought up to date.
    ticks.ticks_delivered += 1;
    wire.HitchReport(arrival, arrival, arrival, TickDelivery::kTakenAhead);
    pump.tick_out = true;
    pump.presented_since_tick = false;
    counted = true;
  } else if (fraction == 0.5) {
    wire.FrameEndMarker();
    // A tick already issued but not delivered (issued 7, delivered 6) is handed out directly.
    // TryTick is asked only when the counts are equal.
    if (app.pacing.wire_pipe && pump.tick_out &&
        (ticks.ticks_issued != ticks.ticks_delivered || TryTick(app))) {
      PostRafTick(app, arrival, TickDelivery::kPipelined);
      counted = true;
    }
  }
  wire.Decode(WriteTotalWords(total), arrival);
  // This frame end has had its tick, so the flag goes down after the decode and before MaybeTick
  // looks for further work.
  if (counted) ticks.frame_end_seen = false;
  MaybeTick(app);
}

void Hello(App& app, const Json& message) {
  WriteStderrLine(window_msg::WirePageLine(MessageText(MemberOf(message, "href"))));
  // A lock from before this greeting is not carried over to the page that now starts.
  if (app.shared->pointer_locked) app.shared->lock_request = LockRequest::kUnlock;
  // A failure is logged and the message still counts as handled.
  if (zb::Status shared = app.wire->ShareBuffer(); !shared.ok()) {
    WriteStderrLine(window_msg::WireErrorLine(shared.error().message));
  }
}

void FrameEnd(App& app, const Json& message) {
  WireTicks& ticks = app.wire->ticks();
  ticks.frame_end_seen = true;
  const Json& w = MemberOf(message, "w");
  // Only the integer 1 asks for a tick; 1.0, true or a missing member clears an earlier wish.
  ticks.page_wants_tick = w.is_number_integer() && w.get<int64_t>() == 1;
  app.wire->RetireFrame();
}

void Mark(App& app, const Json& message) {
  const Json& m = MemberOf(message, "m");
  // A second start replaces the mark. An end without a mark leaves the last result as it was.
  if (m == "start") {
    app.wire->ResetStats();
    app.page_messages.cpu_mark =
        CpuMark{zplatform::QpcNow(), webview_process_times(app.page_layer.get())};
  } else if (m == "end" && app.page_messages.cpu_mark) {
    app.page_messages.cpu_result = TakeCpuUsage(app);
  }
}

void Lock(App& app, const Json& message) {
  const bool on = FlagOf(message, "on");
  app.shared->lock_request = on ? LockRequest::kLock : LockRequest::kUnlock;
  // Only a lock is answered later, under the id kept here; an unlock cancels a reply still
  // pending.
  app.pump.lock_reply_pending = on;
  app.pump.lock_request_id = TokenOf(message);
}

void Probe(App& app, const Json& message) {
  const Json& sizes = MemberOf(message, "sizes");
  std::vector<uint64_t> list;
  // Anything but an array leaves the list empty, and the page still gets its reply.
  if (sizes.is_array()) list = zb::CollectJsonU64s(sizes.get_ref<const Json::array_t&>());
  Json reply = Json::object();
  reply["t"] = "probe";
  reply["host"] = app.wire->ProbeSharedBuffers(list);
  Post(app, reply);
}

void HostStats(App& app, const Json& message) {
  Json host = app.wire->HostStats();
  if (const std::optional<VideoMemory> vram = HighPerfAdapterVram()) {
    Json memory = Json::object();
    // Shifting by 20 turns bytes into whole megabytes, the rest dropped: 1610612736 gives 1536.
    memory["usedMB"] = vram->local_usage >> 20;
    memory["budgetMB"] = vram->local_budget >> 20;
    memory["nonLocalMB"] = vram->non_local_usage >> 20;
    zb::JsonMapInsert(host, "vram", std::move(memory));
  }
  zb::JsonMapInsert(host, "alloc", app.wire->MemoryReport());
  // This ends the measurement, so a "mark" end that follows finds no mark and stores nothing.
  if (app.page_messages.cpu_mark) zb::JsonMapInsert(host, "cpu", TakeCpuUsage(app));
  Json reply = Json::object();
  reply["t"] = "hstats";
  reply["k"] = TokenOf(message);
  reply["host"] = std::move(host);
  Post(app, reply);
}

void Result(App& app, const Json& message) {
  const Options& options = app.options;
  Json args = Json::object();
  args["raf"] = options.wire_raf;
  args["present"] = options.present;
  args["native"] = options.wire_native;
  args["webview2"] = options.wire_args ? Json(*options.wire_args) : Json(nullptr);
  args["background"] = options.background;

  Json result = Json::object();
  result["page"] = MemberOf(message, "data");
  result["host"] = app.wire->HostStats();
  result["cpu"] = app.page_messages.cpu_result;
  result["args"] = std::move(args);
  std::optional<Json> present;
  if (app.own_swapchain) present = app.own_swapchain->PresentStatsJson(false);
  // Without an own swapchain the member is null, not absent, so the result has the same members in
  // every run.
  result["present"] = present ? std::move(*present) : Json(nullptr);
  // A measured run whose result was lost has not succeeded.
  RequestRunEnd(app, WriteOutResult(app, result) ? 0 : 1);
}

}  // namespace

uint32_t WriteTotalWords(double total) {
  // Written as a negated comparison because NaN fails every comparison; "total <= 0" would let it
  // through.
  if (!(total > 0)) return 0;  // negative, zero or NaN
  constexpr double kBeyond = 18446744073709551616.0;  // 2^64
  // Converting a double of 2^64 or more to uint64_t is undefined, so the range is tested first.
  const uint64_t words = total >= kBeyond ? std::numeric_limits<uint64_t>::max()
                                          : static_cast<uint64_t>(total);
  // Keeps the low 32 bits: 4294967300.5 becomes 4294967300 and then 4.
  return static_cast<uint32_t>(words);
}

void OnWireMessage(App& app, const Json& message, int64_t arrival_qpc) {
  if (!app.wire) return;
  // Tested first, as write totals come with each flush and have no members to look up.
  if (message.is_number()) {
    WriteTotal(app, message.get<double>(), arrival_qpc);
    return;
  }
  const Json& t = MemberOf(message, "t");
  if (!t.is_string()) return;
  const std::string& type = t.get_ref<const std::string&>();
  PageWire& wire = *app.wire;
  if (type == "hello") {
    Hello(app, message);
  } else if (type == "adapter") {
    wire.RequestAdapter(TokenOf(message), TextOf(message, "powerPreference"));
  } else if (type == "device") {
    wire.RequestDevice(TokenOf(message), message);
  } else if (type == "fe") {
    FrameEnd(app, message);
  } else if (type == "want") {
    wire.ticks().page_wants_tick = true;
  } else if (type == "ping") {
    Json pong = Json::object();
    pong["t"] = "pong";
    pong["k"] = TokenOf(message);
    Post(app, pong);
  } else if (type == "mark") {
    Mark(app, message);
  } else if (type == "lock") {
    Lock(app, message);
  } else if (type == "shot") {
    // Without a snapshot path in the options the request is cleared.
    wire.SetShotRequest(app.options.wire_shot ? std::optional(app.options.wire_shot->string())
                                              : std::nullopt);
  } else if (type == "probe") {
    Probe(app, message);
  } else if (type == "hstats") {
    HostStats(app, message);
  } else if (type == "result") {
    Result(app, message);
  } else if (type == "log") {
    WriteStderrLine(PageLogLine(TextOf(message, "m")));
  }
}

}  // namespace zantrel_host

// The host side of the page's frame clock: when the page (paced by the host, --wire-raf host) may
// start its next frame. A tick is issued (Tick raises the wire's ticks_issued and writes it to the
// shared buffer, so the page may take it on its own) and delivered (the page gets {"t":"raf"},
// PostRafTick). Ticks follow a frame period when one applies (the background rate, --fps-cap, or
// whole vblanks under frame generation), pass the gates of the pacer, the Reflex sleep and the
// frame-latency object, and under fifo presents may be pipelined automatically.
//
// All clock values are ticks of the process clock (QpcNow, 10^9 per second). Every period is at
// most kMaxPeriod and every sum saturates, so no setting, however extreme, makes an instant wrap.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "host/src/presentation/vblank_clock.h"
#include "host/src/window/pump_links.h"

namespace zantrel_host {

struct App;

namespace presentation {
struct VblankCells;
}

// An hour: longer periods are clamped to it (a tiny --fps-cap or ZANTREL_BG_FPS would otherwise
// overflow every deadline built from them).
inline constexpr int64_t kMaxPeriod = 3600 * zplatform::kClockFrequency;

enum class PeriodKind : uint8_t {
  kFixed = 0,    // a fixed period (background rate or --fps-cap)
  kVblanks = 1,  // whole vblanks for frame generation, with its phase control
  kNone = 2,     // no period applies
};

struct FramePeriod {
  int64_t period = 0;  // clock ticks, 0 ..= kMaxPeriod
  PeriodKind kind = PeriodKind::kNone;
};

struct TickPacing {
  explicit TickPacing(bool wire_pipe_at_start) : wire_pipe(wire_pipe_at_start) {}

  // Earliest start of the next tick; none while no frame period applies.
  std::optional<int64_t> next_tick_at;
  // The host's vblank clock, made by the page set-up or started here on first need, and the
  // cells it publishes (tests set the cells alone).
  std::optional<presentation::VblankClock> vblank_clock;
  std::shared_ptr<const presentation::VblankCells> vblank;
  // Frame-generation phase control.
  int64_t fg_extra = 0;  // 0 ..= 3 extra half periods of lateness tolerated
  uint64_t fg_ticks = 0;
  uint64_t fg_last_change = 0;
  uint32_t fg_cooldown = 0;
  bool fg_missed_prev = false;
  int64_t fg_prev_lateness = 0;
  uint64_t fg_misses = 0;
  // The automatic pipelining switch under fifo.
  int64_t pipe_last_check = 0;
  uint64_t pipe_last_new = 0;
  uint64_t pipe_last_repeated = 0;
  int64_t pipe_last_switch = 0;
  uint64_t pipe_switches = 0;
  uint32_t pipe_off_votes = 0;
  uint32_t pipe_on_votes = 0;
  bool wire_pipe = false;  // ticks are pipelined; starts from Options::wire_pipe
  // The pump skipped the first latency signal of a serial run; owed when pipelining switches on.
  uint32_t first_signal_skipped = 0;
};

// ---- settings and arithmetic -----------------------------------------------------------------

// ZANTREL_BG_FPS: 30 unless the text is a number above 0.
double BackgroundFps(const char* text);
// ZANTREL_FG_PHASE_MS: 1.0 unless the text is a number.
double FgPhaseMs(const char* text);

// Float to clock ticks: truncated toward zero, saturating at the int64 limits, NaN as 0.
int64_t SaturatingTicks(double value);
int64_t SaturatingAdd(int64_t a, int64_t b);
int64_t SaturatingSub(int64_t a, int64_t b);
// Half away from zero, saturating, NaN as 0.
int64_t RoundHalfAway(double value);

// ---- on the App ------------------------------------------------------------------------------

// True once `deadline` is reached; false when input, a wake or an earlier page layer picture's
// due time (PumpState::page_layer_due) ended the wait first, or after the 100 ms bound. A
// deadline that has passed returns true without waiting.
bool WaitUntil(App& app, int64_t deadline);

FramePeriod ComputeFramePeriod(App& app);

// The instant before which the next tick must not be issued; none when it may go now.
std::optional<int64_t> BackgroundDeadline(App& app);

// Issues one tick when the gates allow; true when it did.
bool TryTick(App& app);
// TryTick while ticks are pipelined, a tick is out, a wire exists and no tick is issued ahead.
void MaybeTick(App& app);
// Issues one tick unconditionally.
void Tick(App& app);

// Hands one tick to the page: {"t":"raf"}, counted as delivered, with its hitch report.
// `ready` is when the tick became due (0: none); `how` says which path handed it out.
void PostRafTick(App& app, int64_t ready, TickDelivery how = TickDelivery::kPosted);

}  // namespace zantrel_host

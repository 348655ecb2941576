/*
 * Decides when the window loop may start the next frame tick, and keeps the schedule behind that
 * decision in app.pacing. TryTick asks BackgroundDeadline whether a deadline is still ahead and
 * otherwise may run Tick, which pushes the frame, derives the next deadline from
 * ComputeFramePeriod and lets PipelineSwitch turn pipelining on or off. PostRafTick counts the
 * delivery, which MaybeTick compares with the ticks issued. Times are 64-bit clock ticks, and the
 * helpers saturate, so an extreme setting yields a distant time rather than a wrapped one.
 */
#include "host/src/window/loop_pacing.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "host/src/presentation/pacing.h"
#include "host/src/presentation/pacing_dump.h"
#include "host/src/presentation/present_stats.h"
#include "host/src/process/stderr_writer.h"
#include "host/src/window/app.h"
#include "host/src/window/window_messages.h"
#include "host/src/window/window_mode.h"
#include "platform/clock/clock.h"
#include "platform/display/timer/timer_display_clock.h"
#include "platform/window/event_loop.h"
#include "platform/window/front.h"
#include "platform/window/priority.h"

namespace zantrel_host {

namespace {

constexpr double kFreq = static_cast<double>(zplatform::kClockFrequency);
constexpr double kDefaultBackgroundFps = 30.0;
constexpr double kDefaultFgPhaseMs = 1.0;

// Frame-generation phase control: misses are not judged for this many ticks after one, and the
// tolerance grows by at most this many half periods.
constexpr uint32_t kFgCooldownTicks = 8;
constexpr int64_t kFgMaxExtra = 3;
constexpr uint64_t kFgRelaxSeconds = 20;
constexpr size_t kFgLatenessSamples = 8;

// The pipelining switch: evaluated at most every half second, at least 2 s between switches;
// off needs 20 agreeing evaluations, on a single one.
constexpr size_t kCostFrames = 32;
constexpr uint64_t kMinNewFrames = 10;
constexpr uint32_t kOffVotesToSwitch = 20;
constexpr uint32_t kOnVotesToSwitch = 1;

// A number in the whole text, as a float parser of settings reads it; none otherwise.
std::optional<double> ParseFloat(const char* text) {
  if (text == nullptr || *text == '\0' || std::isspace(static_cast<unsigned char>(*text))) {
    return std::nullopt;
  }
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0') return std::nullopt;
  return value;
}

int64_t ClampPeriod(int64_t period) { return std::clamp<int64_t>(period, 0, kMaxPeriod); }

bool FrameGenLive(const App& app) { return app.wire && app.wire->FrameGenLive(); }

// The vblank period of the host's vblank clock in ticks; 0 without a clock or before it knows.
int64_t VblankPeriod(const App& app) {
  return app.pacing.vblank ? app.pacing.vblank->Load().period : 0;
}

void StartVblankClock(App& app) {
  // Runs on demand from ComputeFramePeriod. When no clock starts, app.pacing.vblank stays empty
  // and the next call there tries again.
  auto display =
      std::make_unique<zdisplay::TimerDisplayClock>(MonitorRefreshHz(app, GameMonitor(app)));
  presentation::VblankHooks hooks;
  hooks.window_in_front = [] { return zplatform::window::WindowInFront(); };
  hooks.prio_enabled = [] { return zplatform::window::PrioEnabled(); };
  app.pacing.vblank_clock = presentation::VblankClock::Start(std::move(display), std::move(hooks));
  if (app.pacing.vblank_clock) app.pacing.vblank = app.pacing.vblank_clock->cells();
}

// Frame generation on whole vblanks: lands each tick D after a vblank and moves the phase by half
// a period when real frames keep reaching the screen late.
int64_t FgPhase(App& app, int64_t f, int64_t p, int64_t now) {
  // f is the proposed time of the next tick and p the tick period, two vblanks here; the result is
  // f after any phase move and the snap to the grid.
  TickPacing& pc = app.pacing;
  const double phase_ms = FgPhaseMs(std::getenv("ZANTREL_FG_PHASE_MS"));
  const int64_t d = SaturatingTicks(phase_ms * kFreq / 1000.0);

  pc.fg_ticks += 1;
  const auto ticks_per_second =
      static_cast<uint64_t>(std::max<int64_t>(SaturatingTicks(kFreq / static_cast<double>(p)), 1));
  if (pc.fg_extra > 0 && pc.fg_ticks - pc.fg_last_change > kFgRelaxSeconds * ticks_per_second) {
    pc.fg_extra -= 1;
    pc.fg_last_change = pc.fg_ticks;
  }

  OwnSwapchainLink* own = app.own_swapchain.get();
  if (own != nullptr && own->Configured()) {
    const std::optional<int64_t> lateness = own->TakeFrameIds(kFgLatenessSamples);
    if (pc.fg_cooldown != 0) {
      pc.fg_cooldown -= 1;
    } else if (!lateness ||
               *lateness <= SaturatingAdd(SaturatingTicks(static_cast<double>(pc.fg_extra) *
                                                          static_cast<double>(p / 2)),
                                          SaturatingSub(p, d))) {
      // On time, or no figure to judge. The limit is p - d plus fg_extra half periods: with p =
      // 200, d = 10 and one extra, 190 + 100 = 290 ticks.
      pc.fg_missed_prev = false;
    } else if (pc.fg_missed_prev && *lateness > SaturatingSub(pc.fg_prev_lateness, p / 4)) {
      // Moving the phase did not help: tolerate more lateness instead.
      pc.fg_missed_prev = false;
      // Reached on a repeated miss whose lateness did not fall by at least p/4: with p = 200, a
      // drop from 250 to 210 lands here, while a drop to 195 moves the phase again.
      pc.fg_extra = std::min<int64_t>(pc.fg_extra + 1, kFgMaxExtra);
      pc.fg_last_change = pc.fg_ticks;
    } else {
      // Starts from at least one full period ahead of now and adds p/2. As p is two vblanks, that
      // half is one whole vblank and so survives the rounding to the grid below.
      f = SaturatingAdd(std::max(f, SaturatingAdd(now, p)), p / 2);
      pc.fg_cooldown = kFgCooldownTicks;
      pc.fg_missed_prev = true;
      pc.fg_prev_lateness = *lateness;
      pc.fg_misses += 1;
      pc.fg_last_change = pc.fg_ticks;
      if (app.wire) app.wire->ticks().fg_phase_misses = pc.fg_misses;
    }
  } else if (pc.fg_cooldown != 0) {
    pc.fg_cooldown -= 1;
  } else {
    pc.fg_missed_prev = false;
  }

  if (app.pacing.vblank) {
    const presentation::VblankGrid grid = app.pacing.vblank->Load();
    if (grid.period >= 1) {
      // The grid points lie d after each vblank. With last_vblank 1000, d 10, period 100 and f
      // 1275, k = round(2.65) = 3 and f becomes 1310; rounding to the nearest can also move f
      // earlier.
      const int64_t base = SaturatingAdd(grid.last_vblank, d);
      const int64_t k = RoundHalfAway(static_cast<double>(SaturatingSub(f, base)) /
                                      static_cast<double>(grid.period));
      f = SaturatingAdd(base,
                        SaturatingTicks(static_cast<double>(k) * static_cast<double>(grid.period)));
    }
  }
  return f;
}

// Under fifo presents (--wire-pipe auto), switches tick pipelining on when frames cost about one
// to two vblanks and vblanks repeat, and off again when frames have become cheap.
void PipelineSwitch(App& app, int64_t t0) {
  TickPacing& pc = app.pacing;
  OwnSwapchainLink* own = app.own_swapchain.get();
  if (!app.options.pipe_fifo_auto || own == nullptr) return;
  const presentation::VblankCells* cells = own->Vblank();
  if (cells == nullptr) return;
  const int64_t v = cells->Load().period;
  if (v < 1 || SaturatingSub(t0, pc.pipe_last_check) < zplatform::kClockFrequency / 2) return;

  uint64_t frames = 0;
  uint64_t repeated = 0;
  std::optional<int64_t> p50;
  std::optional<int64_t> p90;
  {
    auto stats = own->Stats().Lock();
    frames = stats.frames_recorded();
    repeated = stats.run_repeated_vblanks();
    p50 = stats.FrameCostQuantile(kCostFrames, 0.5);
    p90 = stats.FrameCostQuantile(kCostFrames, 0.9);
  }
  const uint64_t new_frames = frames - pc.pipe_last_new;
  const uint64_t new_repeated = repeated - pc.pipe_last_repeated;
  // Stored before the early returns below, so each evaluation measures its own interval even when
  // the one before cast no vote.
  pc.pipe_last_check = t0;
  pc.pipe_last_new = frames;
  pc.pipe_last_repeated = repeated;

  if (!p50 || !p90) return;
  const double p50_ms = static_cast<double>(*p50) * 1000.0 / kFreq;
  const double p90_ms = static_cast<double>(*p90) * 1000.0 / kFreq;
  if (app.wire) {
    app.wire->ticks().serial_cost_p50_ms = static_cast<float>(p50_ms);
    app.wire->ticks().serial_cost_p90_ms = static_cast<float>(p90_ms);
  }

  // Any of these clears both counts, so agreement has to be gathered afresh. A set next_tick_at
  // means a frame period already paces the loop.
  if (new_frames < kMinNewFrames || FrameGenLive(app) || own->FramegenSwapchainActive() ||
      pc.next_tick_at || SaturatingSub(t0, pc.pipe_last_switch) < 2 * zplatform::kClockFrequency) {
    pc.pipe_off_votes = 0;
    pc.pipe_on_votes = 0;
    return;
  }

  // The share of repeated vblanks: 18 new frames and 2 repeats give 2/20 = 0.1, just enough to
  // vote for switching on.
  const double ratio =
      static_cast<double>(new_repeated) / static_cast<double>(new_frames + new_repeated);
  const double period = static_cast<double>(v);
  bool flip = false;
  if (pc.wire_pipe) {
    // Off looks at the slow frames: at a 16.7 ms vblank the 90th percentile must stay below about
    // 10 ms, and one evaluation that fails sets the count back to 0.
    pc.pipe_off_votes = 0.6 * period > static_cast<double>(*p90) ? pc.pipe_off_votes + 1 : 0;
    flip = pc.pipe_off_votes >= kOffVotesToSwitch;
  } else {
    const double cost = static_cast<double>(*p50);
    // On looks at the median, which must lie between about 12.5 and 41.7 ms at a 16.7 ms vblank.
    // The gap between 0.6 and 0.75 of a period keeps a steady cost there from flipping the switch
    // either way.
    pc.pipe_on_votes =
        ratio >= 0.1 && 0.75 * period < cost && cost < 2.5 * period ? pc.pipe_on_votes + 1 : 0;
    flip = pc.pipe_on_votes >= kOnVotesToSwitch;
  }
  if (!flip) return;

  pc.wire_pipe = !pc.wire_pipe;
  pc.pipe_switches += 1;
  pc.pipe_last_switch = t0;
  pc.pipe_off_votes = 0;
  pc.pipe_on_votes = 0;
  if (app.wire) {
    WireTicks& ticks = app.wire->ticks();
    // The skipped first signals become owed ticks, which TryTick issues without taking a latency
    // signal; the zeroing credits them once.
    if (pc.wire_pipe) {
      ticks.owed_ticks += pc.first_signal_skipped;
      pc.first_signal_skipped = 0;
    }
    ticks.tick_pipe_on = pc.wire_pipe;
    ticks.tick_pipe_switches = pc.pipe_switches;
  }
  WriteStderrLine(window_msg::TickPipelineLine(pc.wire_pipe, p50_ms, p90_ms,
                                               period * 1000.0 / kFreq, ratio * 100.0));
}

}  // namespace

// Zero, negative numbers and NaN fail the comparison and give the default too, so the caller can
// divide by the result.
double BackgroundFps(const char* text) {
  const auto value = ParseFloat(text);
  return value && *value > 0 ? *value : kDefaultBackgroundFps;
}

double FgPhaseMs(const char* text) { return ParseFloat(text).value_or(kDefaultFgPhaseMs); }

int64_t SaturatingTicks(double value) {
  // The checks come before the cast because converting NaN or an out-of-range double to int64_t is
  // undefined. Other values are cut towards zero, 2.9 to 2.
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; anything at or above it saturates.
  if (value >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t out = 0;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  // A sum can overflow only if both operands have the same sign, so the sign of b tells which
  // limit was passed.
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int64_t SaturatingSub(int64_t a, int64_t b) {
  int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int64_t RoundHalfAway(double value) { return SaturatingTicks(std::round(value)); }

bool WaitUntil(App& app, int64_t deadline) {
  if (SaturatingSub(deadline, zplatform::QpcNow()) <= 0) return true;
  if (!app.waits) return true;
  if (const std::optional<int64_t> due = app.pump.page_layer_due; due && *due < deadline) {
    // A page layer picture is due first: the wait ends there as on a wake.
    app.waits->WaitUntil(*due);
    // The deadline itself was still ahead, so the caller gets false whatever the inner wait
    // returned.
    return false;
  }
  return app.waits->WaitUntil(deadline);
}

// Cases in order of precedence: background rate, frame cap, doubled vblanks under fifo. kNone
// tells the callers to drop the stored deadline.
FramePeriod ComputeFramePeriod(App& app) {
  if (!app.wire) return {0, PeriodKind::kNone};
  // With the limit on, a tick lasts twice as long: a cap of 120 gives 60 ticks a second.
  const double m = app.wire->FrameGenLive() && app.wire->FramegenLimit() ? 2.0 : 1.0;
  const std::optional<double>& cap = app.options.fps_cap;

  if (app.pump.window_state == FrontState::kBack) {
    const double fps = BackgroundFps(std::getenv("ZANTREL_BG_FPS"));
    int64_t period = SaturatingTicks(m * kFreq / fps);
    const int64_t t = VblankPeriod(app);
    if (t >= 1) {
      // A whole number of vblanks, so background frames keep the display's rhythm.
      const int64_t n = RoundHalfAway(kFreq / static_cast<double>(t) / fps);
      period = SaturatingTicks(m * static_cast<double>(t) *
                               static_cast<double>(std::max<int64_t>(n, 1)));
    }
    // The longer period wins, so a cap below the background rate still holds.
    if (cap) period = std::max(period, SaturatingTicks(m * kFreq / *cap));
    return {ClampPeriod(period), PeriodKind::kFixed};
  }
  if (cap) return {ClampPeriod(SaturatingTicks(m * kFreq / *cap)), PeriodKind::kFixed};

  const bool doubling = m == 2.0;
  if (doubling && app.options.present == "fifo") {
    if (!app.pacing.vblank) StartVblankClock(app);
    const int64_t t = VblankPeriod(app);
    if (t >= 1) return {ClampPeriod(SaturatingAdd(t, t)), PeriodKind::kVblanks};
  }
  return {0, PeriodKind::kNone};
}

// Serves the foreground as well: gives the time until which the next tick must wait, or nothing
// when no deadline is ahead. It has side effects: it can clear next_tick_at, reset the pacer and
// start the vblank clock.
std::optional<int64_t> BackgroundDeadline(App& app) {
  const int64_t now = zplatform::QpcNow();
  const FramePeriod period = ComputeFramePeriod(app);
  TickPacing& pc = app.pacing;
  if (period.kind == PeriodKind::kNone) pc.next_tick_at.reset();

  bool wait = false;
  int64_t target = 0;
  if (app.wire && app.own_swapchain) {
    presentation::Pacer& pacer = app.wire->pacer();
    OwnSwapchainLink& own = *app.own_swapchain;
    if (app.wire->FrameGenLive() || app.options.present != "fifo" || !pacer.enabled() ||
        pc.wire_pipe || own.FramegenSwapchainActive()) {
      pacer.Reset();
    } else if (const presentation::VblankCells* cells = own.Vblank()) {
      const presentation::PaceAdvice advice = pacer.Decide(now, cells, own.Stats());
      wait = advice.wait;
      target = advice.wait_until;
    }
  }

  std::optional<int64_t> deadline;
  if (!pc.next_tick_at) {
    if (wait) deadline = target;
  } else {
    deadline = wait ? std::max(target, *pc.next_tick_at) : *pc.next_tick_at;
  }
  if (!deadline) return std::nullopt;
  const int64_t delta = SaturatingSub(*deadline, now);
  if (delta <= 0) return std::nullopt;
  return SaturatingAdd(now, delta);
}

bool TryTick(App& app) {
  // The deadline and ReflexSleepAsync are checked before the latency waitable, whose signal a take
  // uses up; taking it first would lose it whenever the tick then had to wait.
  if (BackgroundDeadline(app)) return false;
  if (!app.wire) return false;
  if (!app.wire->ReflexSleepAsync()) return false;
  WireTicks& ticks = app.wire->ticks();
  if (ticks.owed_ticks != 0) {
    ticks.owed_ticks -= 1;
    Tick(app);
    return true;
  }
  OwnSwapchainLink* own = app.own_swapchain.get();
  if (own != nullptr && own->Configured()) {
    zplatform::wait::Waitable* latency = own->LatencyWaitable();
    // A take with zero timeout consumes the signal it finds.
    if (latency != nullptr && latency->TryTake()) {
      if (ticks.owed_ticks != 0) ticks.owed_ticks -= 1;
      Tick(app);
      return true;
    }
  }
  return false;
}

void MaybeTick(App& app) {
  // Keeps at most one tick undelivered: with 7 issued and 7 delivered another may go out, and 8
  // against 7 blocks until PostRafTick counts the delivery.
  if (app.pacing.wire_pipe && app.pump.tick_out && app.wire &&
      app.wire->ticks().ticks_issued == app.wire->ticks().ticks_delivered) {
    TryTick(app);
  }
}

void Tick(App& app) {
  const int64_t t0 = zplatform::QpcNow();
  TickPacing& pc = app.pacing;
  if (app.wire) {
    PageWire& wire = *app.wire;
    const uint64_t token = wire.ReflexSleep();
    const int64_t target = wire.pacer().TakeDecision(t0);
    wire.PushFrame(token, target);
    WireTicks& ticks = wire.ticks();
    ticks.ticks_issued += 1;
    wire.StoreTickWord(ticks.ticks_issued);
    uint32_t vblank_us = 0;
    if (const int64_t t = VblankPeriod(app); t >= 1) {
      vblank_us = static_cast<uint32_t>(std::clamp<double>(
          static_cast<double>(t) * 1e6 / kFreq, 0.0, std::numeric_limits<uint32_t>::max()));
    }
    wire.StoreVblankWord(vblank_us);
    ticks.tick_pipe_on = pc.wire_pipe;
  }
  // Has to precede the update below: it records the deadline this tick was held to, or 0 without
  // one.
  presentation::PacingDumpRecord(
      presentation::PacingDump::kTick,
      static_cast<uint64_t>(std::max<int64_t>(pc.next_tick_at.value_or(0), 0)));

  const FramePeriod period = ComputeFramePeriod(app);
  if (period.kind == PeriodKind::kNone) {
    pc.next_tick_at.reset();
  } else {
    const int64_t p = period.period;
    // Read again, as the calls above take time after t0. With p = 100 and a deadline of 1000, now
    // = 1030 gives 1100, and now = 1080 gives 1130.
    const int64_t now = zplatform::QpcNow();
    // A tick less than half a period behind its deadline keeps the grid; one further behind
    // restarts it at now + p/2.
    int64_t f = pc.next_tick_at
                    ? SaturatingAdd(p, std::max(*pc.next_tick_at, SaturatingSub(now, p / 2)))
                    : SaturatingAdd(p, now);
    if (period.kind == PeriodKind::kVblanks) f = FgPhase(app, f, p, now);
    pc.next_tick_at = f;
  }
  // Comes last because it reads the new next_tick_at: while one is set, no votes are cast.
  PipelineSwitch(app, t0);
}

void PostRafTick(App& app, int64_t ready, TickDelivery how) {
  app.pump.tick_out = true;
  app.pump.presented_since_tick = false;
  app.last_frame_at = zplatform::QpcNow();
  // Taken before the HUD message and again after it, so HitchReport receives both ends of the
  // posting.
  const int64_t posted = zplatform::QpcNow();
  if (app.shared->hud) app.shared->hud->PostJson(R"({"t":"raf"})");
  if (app.wire) {
    app.wire->ticks().ticks_delivered += 1;
    const int64_t after = zplatform::QpcNow();
    app.wire->HitchReport(ready, posted, after, how);
  }
}

}  // namespace zantrel_host

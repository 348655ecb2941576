// The page tick pacing on the virtual clock with a fake wire and a fake own swapchain: frame
// periods, deadlines, the tick grid, the frame-generation phase, the gates of TryTick and the
// automatic pipelining switch, with the numbers of a 60 Hz display.
#include "host/src/window/loop_pacing.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "host/src/window/pump_fakes.h"

namespace zantrel_host {
namespace {

using testing::AppFixture;
using testing::kMs;
using testing::kVblank60;
using testing::ScopedEnv;
using testing::StderrLines;

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

TEST(PacingSettingsTest, BackgroundFpsAndPhase) {
  struct Case {
    const char* text;
    double fps;
  } cases[] = {{nullptr, 30}, {"0", 30},      {"-5", 30},        {"text", 30},
               {"", 30},      {" 25", 30},    {"25x", 30},       {"nan", 30},
               {"25", 25},    {"12.5", 12.5}, {"1e-300", 1e-300}};
  for (const auto& c : cases) {
    EXPECT_EQ(BackgroundFps(c.text), c.fps) << (c.text ? c.text : "unset");
  }
  EXPECT_EQ(FgPhaseMs(nullptr), 1.0);
  EXPECT_EQ(FgPhaseMs("2.5"), 2.5);
  EXPECT_EQ(FgPhaseMs("-1"), -1.0);
  EXPECT_EQ(FgPhaseMs("soon"), 1.0);
}

TEST(PacingSettingsTest, ArithmeticSaturates) {
  EXPECT_EQ(SaturatingTicks(1e300), kInt64Max);
  EXPECT_EQ(SaturatingTicks(-1e300), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(SaturatingTicks(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(SaturatingTicks(-2.9), -2);
  EXPECT_EQ(SaturatingAdd(kInt64Max - 1, 5), kInt64Max);
  EXPECT_EQ(SaturatingSub(std::numeric_limits<int64_t>::min() + 1, 5),
            std::numeric_limits<int64_t>::min());
  EXPECT_EQ(RoundHalfAway(2.5), 3);
  EXPECT_EQ(RoundHalfAway(-2.5), -3);
}

class LoopPacingTest : public AppFixture {
 protected:
  App& Start(Options options = {}) {
    App& app = MakeApp(std::move(options));
    AddWire();
    return app;
  }

  // The host's vblank clock at 60 Hz, its last vblank just now.
  void With60HzVblank() {
    auto cells = std::make_shared<presentation::VblankCells>();
    cells->period = kVblank60;
    cells->last_vblank = clock_.Now();
    vblank_ = cells;
    app_->pacing.vblank = cells;
  }

  FramePeriod Period() { return ComputeFramePeriod(*app_); }

  std::shared_ptr<presentation::VblankCells> vblank_;
};

TEST_F(LoopPacingTest, FramePeriods) {
  ScopedEnv no_fps("ZANTREL_BG_FPS", nullptr);
  struct Case {
    const char* name;
    FrontState state;
    const char* bg_fps;
    std::optional<double> cap;
    bool vblank;
    bool framegen;
    const char* present;
    FramePeriod want;
  } cases[] = {
      {"front, nothing applies",
       FrontState::kFore,
       nullptr,
       {},
       true,
       false,
       "fifo",
       {0, PeriodKind::kNone}},
      {"background 30 fps",
       FrontState::kBack,
       nullptr,
       {},
       false,
       false,
       "fifo",
       {33'333'333, PeriodKind::kFixed}},
      {"background 0 is 30",
       FrontState::kBack,
       "0",
       {},
       false,
       false,
       "fifo",
       {33'333'333, PeriodKind::kFixed}},
      {"background 30 fps is two vblanks",
       FrontState::kBack,
       nullptr,
       {},
       true,
       false,
       "fifo",
       {2 * kVblank60, PeriodKind::kFixed}},
      {"background 25 fps rounds to two vblanks",
       FrontState::kBack,
       "25",
       {},
       true,
       false,
       "fifo",
       {2 * kVblank60, PeriodKind::kFixed}},
      {"background keeps its longer period over a cap of 200",
       FrontState::kBack,
       nullptr,
       200.0,
       true,
       false,
       "fifo",
       {2 * kVblank60, PeriodKind::kFixed}},
      {"a cap of 20 slows the background",
       FrontState::kBack,
       nullptr,
       20.0,
       true,
       false,
       "fifo",
       {50 * kMs, PeriodKind::kFixed}},
      {"a cap in front",
       FrontState::kFore,
       nullptr,
       200.0,
       true,
       false,
       "fifo",
       {5 * kMs, PeriodKind::kFixed}},
      {"a cap doubles under limiting frame generation",
       FrontState::kFore,
       nullptr,
       100.0,
       true,
       true,
       "fifo",
       {20 * kMs, PeriodKind::kFixed}},
      {"frame generation on fifo: two vblanks",
       FrontState::kFore,
       nullptr,
       {},
       true,
       true,
       "fifo",
       {2 * kVblank60, PeriodKind::kVblanks}},
      {"frame generation on mailbox: none",
       FrontState::kFore,
       nullptr,
       {},
       true,
       true,
       "mailbox",
       {0, PeriodKind::kNone}},
      // A tiny rate would overflow every deadline: periods stop at an hour.
      {"a tiny background rate",
       FrontState::kBack,
       "1e-300",
       {},
       false,
       false,
       "fifo",
       {kMaxPeriod, PeriodKind::kFixed}},
      {"a tiny background rate on vblanks",
       FrontState::kBack,
       "1e-300",
       {},
       true,
       false,
       "fifo",
       {kMaxPeriod, PeriodKind::kFixed}},
      {"a tiny cap",
       FrontState::kFore,
       nullptr,
       1e-300,
       true,
       false,
       "fifo",
       {kMaxPeriod, PeriodKind::kFixed}},
  };
  for (const auto& c : cases) {
    ScopedEnv fps("ZANTREL_BG_FPS", c.bg_fps);
    Options options;
    options.fps_cap = c.cap;
    options.present = c.present;
    Start(std::move(options));
    if (c.vblank) With60HzVblank();
    wire_->framegen_live = c.framegen;
    wire_->framegen_limit = c.framegen;
    app_->pump.window_state = c.state;
    const FramePeriod got = Period();
    EXPECT_EQ(got.period, c.want.period) << c.name;
    EXPECT_EQ(got.kind, c.want.kind) << c.name;
  }
}

TEST_F(LoopPacingTest, WithoutAWireThereIsNoPeriod) {
  MakeApp();
  EXPECT_EQ(Period().kind, PeriodKind::kNone);
  EXPECT_FALSE(TryTick(*app_));
}

TEST_F(LoopPacingTest, AHugePeriodNeverWrapsTheDeadlines) {
  Options options;
  options.fps_cap = 1e-300;
  Start(std::move(options));
  const int64_t t0 = clock_.Now();
  Tick(*app_);
  EXPECT_EQ(app_->pacing.next_tick_at, t0 + kMaxPeriod);
  EXPECT_EQ(BackgroundDeadline(*app_), t0 + kMaxPeriod);

  // Even a grid already at the end of time stays there instead of wrapping into the past.
  app_->pacing.next_tick_at = kInt64Max - 10;
  Tick(*app_);
  EXPECT_EQ(app_->pacing.next_tick_at, kInt64Max);
  EXPECT_EQ(BackgroundDeadline(*app_), kInt64Max);
  EXPECT_FALSE(TryTick(*app_));
}

TEST_F(LoopPacingTest, TheGridToleratesHalfAPeriodOfLateness) {
  Options options;
  options.fps_cap = 100.0;  // 10 ms
  Start(std::move(options));
  const int64_t t0 = clock_.Now();
  Tick(*app_);
  EXPECT_EQ(app_->pacing.next_tick_at, t0 + 10 * kMs);
  clock_.Set(t0 + 12 * kMs);  // 2 ms late: the grid holds
  Tick(*app_);
  EXPECT_EQ(app_->pacing.next_tick_at, t0 + 20 * kMs);
  clock_.Set(t0 + 40 * kMs);  // 20 ms late: restarts half a period back
  Tick(*app_);
  EXPECT_EQ(app_->pacing.next_tick_at, t0 + 45 * kMs);

  // Before the deadline the tick must wait; at it, it may go.
  EXPECT_EQ(BackgroundDeadline(*app_), t0 + 45 * kMs);
  clock_.Set(t0 + 45 * kMs);
  EXPECT_EQ(BackgroundDeadline(*app_), std::nullopt);
}

TEST_F(LoopPacingTest, ATickWritesTheHeaderWordsAndEntersAFrame) {
  Start();
  With60HzVblank();
  app_->pacing.wire_pipe = true;
  Tick(*app_);
  Tick(*app_);
  EXPECT_EQ(wire_->ticks_.ticks_issued, 2u);
  EXPECT_EQ(wire_->tick_words, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(wire_->vblank_words, (std::vector<uint32_t>{16'666, 16'666}));
  ASSERT_EQ(wire_->frames.size(), 2u);
  EXPECT_EQ(wire_->frames[1].first, 2u);  // the Reflex token of that frame
  EXPECT_TRUE(wire_->ticks_.tick_pipe_on);
  EXPECT_EQ(app_->pacing.next_tick_at, std::nullopt);
}

TEST_F(LoopPacingTest, OwedTicksGoOutWithoutTheLatencyObject) {
  Start();
  testing::FakeOwnSwapchain& own = AddOwnSwapchain();
  wire_->ticks_.owed_ticks = 2;
  EXPECT_TRUE(TryTick(*app_));
  EXPECT_TRUE(TryTick(*app_));
  EXPECT_EQ(own.latency.taken, 0u);
  EXPECT_FALSE(TryTick(*app_));
  own.latency.signals = 1;
  EXPECT_TRUE(TryTick(*app_));
  EXPECT_EQ(own.latency.taken, 1u);
  EXPECT_EQ(wire_->ticks_.ticks_issued, 3u);

  // The Reflex sleep still running holds every tick back.
  wire_->ticks_.owed_ticks = 1;
  wire_->reflex_ready = false;
  EXPECT_FALSE(TryTick(*app_));
  EXPECT_EQ(wire_->ticks_.owed_ticks, 1u);
}

TEST_F(LoopPacingTest, MaybeTickOnlyWhilePipelinedWithATickOutAndNoneAhead) {
  Start();
  wire_->ticks_.owed_ticks = 5;
  MaybeTick(*app_);
  EXPECT_EQ(wire_->ticks_.ticks_issued, 0u);
  app_->pacing.wire_pipe = true;
  app_->pump.tick_out = true;
  MaybeTick(*app_);
  EXPECT_EQ(wire_->ticks_.ticks_issued, 1u);
  MaybeTick(*app_);  // issued ahead of the delivered one: no second
  EXPECT_EQ(wire_->ticks_.ticks_issued, 1u);
}

TEST_F(LoopPacingTest, FrameGenerationTicksLandOneMsAfterAVblank) {
  ScopedEnv phase("ZANTREL_FG_PHASE_MS", nullptr);
  Start();
  With60HzVblank();
  wire_->framegen_live = true;
  wire_->framegen_limit = true;
  const int64_t vblank = vblank_->last_vblank;
  clock_.Advance(5 * kMs);
  for (int i = 0; i < 3; ++i) {
    Tick(*app_);
    const int64_t next = *app_->pacing.next_tick_at;
    EXPECT_EQ((next - vblank - kMs) % kVblank60, 0) << i;
    clock_.Set(next);
  }
  EXPECT_EQ(app_->pacing.fg_ticks, 3u);
  ScopedEnv two("ZANTREL_FG_PHASE_MS", "2");
  Tick(*app_);
  EXPECT_EQ((*app_->pacing.next_tick_at - vblank - 2 * kMs) % kVblank60, 0);
}

TEST_F(LoopPacingTest, LateFramesMoveTheFrameGenerationPhaseByHalfAPeriod) {
  ScopedEnv phase("ZANTREL_FG_PHASE_MS", nullptr);
  Start();
  With60HzVblank();
  testing::FakeOwnSwapchain& own = AddOwnSwapchain();
  wire_->framegen_live = true;
  wire_->framegen_limit = true;
  const int64_t p = 2 * kVblank60;
  const int64_t vblank = vblank_->last_vblank;
  // Frames reach the screen later than the period less the phase allows.
  own.frame_ids = p;
  Tick(*app_);
  EXPECT_EQ(app_->pacing.fg_misses, 1u);
  EXPECT_EQ(wire_->ticks_.fg_phase_misses, 1u);
  EXPECT_EQ(app_->pacing.fg_cooldown, 8u);
  // Half a period (one vblank) later than on time, still 1 ms after a vblank.
  EXPECT_EQ(app_->pacing.next_tick_at, vblank + kMs + 3 * kVblank60);
  // The next eight ticks do not judge.
  for (int i = 0; i < 8; ++i) Tick(*app_);
  EXPECT_EQ(app_->pacing.fg_misses, 1u);
  EXPECT_EQ(app_->pacing.fg_cooldown, 0u);
  // A second miss no better than the first widens the tolerance instead.
  Tick(*app_);
  EXPECT_EQ(app_->pacing.fg_misses, 1u);
  EXPECT_EQ(app_->pacing.fg_extra, 1);
  // On time again.
  own.frame_ids = kMs;
  Tick(*app_);
  EXPECT_FALSE(app_->pacing.fg_missed_prev);
}

// Frames that cost 20 ms of a 16.7 ms period and so show every second vblank.
void RecordSlowFrames(testing::FakeOwnSwapchain& own, int64_t from, int count) {
  for (int i = 0; i < count; ++i) {
    const int64_t tick = from + i * 2 * kVblank60;
    own.stats.RecordFrame(&own.cells, tick, tick + 10 * kMs, tick + 20 * kMs, 0);
  }
}

TEST_F(LoopPacingTest, SlowFramesWithRepeatedVblanksSwitchPipeliningOn) {
  Options options;
  options.pipe_fifo_auto = true;
  Start(std::move(options));
  testing::FakeOwnSwapchain& own = AddOwnSwapchain();
  own.cells.period = kVblank60;
  own.cells.last_vblank = clock_.Now() - 100 * kVblank60;
  RecordSlowFrames(own, clock_.Now() - 60 * kVblank60, 20);
  app_->pacing.first_signal_skipped = 1;

  const auto lines = StderrLines([&] { Tick(*app_); });
  EXPECT_EQ(lines, std::vector<std::string>{
                       "[host] tick pipeline on (fifo auto): serial cost p50 20.0 p90 20.0 ms, "
                       "period 16.7 ms, 49 % vblanks repeated"});
  EXPECT_TRUE(app_->pacing.wire_pipe);
  EXPECT_TRUE(wire_->ticks_.tick_pipe_on);
  EXPECT_EQ(wire_->ticks_.tick_pipe_switches, 1u);
  EXPECT_FLOAT_EQ(wire_->ticks_.serial_cost_p50_ms, 20.0f);
  // The signal the serial run skipped is owed now.
  EXPECT_EQ(wire_->ticks_.owed_ticks, 1u);
  EXPECT_EQ(app_->pacing.first_signal_skipped, 0u);
}

TEST_F(LoopPacingTest, NoSwitchWithinTwoSecondsOrUnderAFramePeriod) {
  Options options;
  options.pipe_fifo_auto = true;
  Start(std::move(options));
  testing::FakeOwnSwapchain& own = AddOwnSwapchain();
  own.cells.period = kVblank60;
  own.cells.last_vblank = clock_.Now() - 100 * kVblank60;
  RecordSlowFrames(own, clock_.Now() - 60 * kVblank60, 20);
  StderrLines([&] { Tick(*app_); });
  ASSERT_TRUE(app_->pacing.wire_pipe);
  int64_t from = clock_.Now();

  // Frames have become cheap: off would need 20 agreeing evaluations, and never within 2 s.
  auto cheap = [&](int count) {
    for (int i = 0; i < count; ++i) {
      from += kVblank60;
      own.stats.RecordFrame(&own.cells, from, from + kMs, from + 2 * kMs, 0);
    }
  };
  int evaluations = 0;
  while (app_->pacing.wire_pipe && evaluations < 100) {
    clock_.Advance(600 * kMs);
    cheap(40);
    StderrLines([&] { Tick(*app_); });
    ++evaluations;
  }
  EXPECT_FALSE(app_->pacing.wire_pipe);
  // The first three evaluations fall within 2 s of the switch on and do not vote.
  EXPECT_EQ(evaluations, 3 + 20);

  // A frame period (here a cap) suspends the switch: the votes stay at zero.
  app_->options.fps_cap = 30.0;
  for (int i = 0; i < 5; ++i) {
    clock_.Advance(3000 * kMs);
    RecordSlowFrames(own, clock_.Now() - 60 * kVblank60, 20);
    StderrLines([&] { Tick(*app_); });
    EXPECT_FALSE(app_->pacing.wire_pipe);
    EXPECT_EQ(app_->pacing.pipe_on_votes, 0u);
  }
}

TEST_F(LoopPacingTest, WaitUntilAPassedDeadlineDoesNotWait) {
  Start();
  EXPECT_TRUE(WaitUntil(*app_, clock_.Now() - 1));
  EXPECT_TRUE(WaitUntil(*app_, clock_.Now()));
  EXPECT_TRUE(waits_->calls.empty());
  EXPECT_TRUE(WaitUntil(*app_, clock_.Now() + kMs));
  EXPECT_EQ(waits_->calls.size(), 1u);
}

}  // namespace
}  // namespace zantrel_host

// The pump's page branch with the real wire instead of the window tests' fake: the wire's tick
// counters, its frames in flight and pending ticks, and the tick word of its shared buffer follow
// the pump's ticks on the virtual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/src/window/loop_pacing.h"
#include "host/src/window/pump.h"
#include "host/src/window/pump_fakes.h"
#include "host/src/wire/layout.h"
#include "host/src/wire/testing/app_links.h"
#include "host/src/wire/testing/null_bench_wire.h"

namespace zantrel_host::wire::testing {
namespace {

using zantrel_host::testing::AppFixture;
using zantrel_host::testing::FakeLayer;
using zantrel_host::testing::FakeOwnSwapchain;
using zantrel_host::testing::kMs;
using zantrel_host::testing::ScopedEnv;
using zantrel_host::testing::StderrLines;
using zantrel_host::testing::WaitCall;
using zplatform::wait::WaitEnd;

// Each test calls Start first, because its options differ from test to test. Until then `window_`
// and `wire_` are null, and the helpers that go through them must not be used.
class PumpWireTest : public AppFixture {
 protected:
  // Sets the page URL and the swapchain kind over whatever the test passed; the other options go
  // through to the app as given.
  void Start(Options options = {}) {
    options.page_url = "https://example.test/";
    options.swapchain = "own";
    MakeApp(std::move(options));
    window_ = &OpenWindow();
    auto made = NullBenchWire::Make(1);
    ASSERT_TRUE(made.has_value());
    wire_ = std::make_unique<NullBenchWire>(std::move(*made));
    // The link is built on the same wire that `wire()` returns, so a test can set and read the
    // counters that the pump works on.
    app_->wire = std::make_unique<WireLink>(*wire_->wire);
    AddOwnSwapchain();
    AddLayer();
  }

  void TearDown() override {
    // Goes in reverse of Start: first the link, then the wire it was built on, then the fixture
    // beneath. `app_` is checked because Start may not have made one.
    if (app_) app_->wire.reset();
    wire_.reset();
    AppFixture::TearDown();
  }

  std::vector<std::string> Iterate() {
    return StderrLines([&] { AboutToWait(*app_); });
  }

  Wire& wire() { return *wire_->wire; }
  WireTicks& ticks() { return wire().ticks(); }
  // Read through the page's side of the region, so it checks what was published to the page and
  // not just the host's own counters.
  uint32_t TickWord() const { return wire_->page->region->PageLoadWord(kHTick); }

  // The page finished a frame and waits for the next tick.
  void FrameEnd() {
    // Set by hand in place of a message from the page. A tick clears `frame_end_seen`, so a test
    // calls this again before it expects the next posted tick.
    ticks().frame_end_seen = true;
    ticks().page_wants_tick = true;
  }

  // Counts only posts equal to the whole object, so a raf with further keys would not count. The
  // count runs over the whole test: a second tick shows as 2, not 1.
  int Rafs() const {
    int n = 0;
    for (const auto& post : layer_->posts) n += post == nlohmann::ordered_json{{"t", "raf"}};
    return n;
  }

  // As members, these are in place before Start makes the app and last until the fixture is
  // destroyed.
  ScopedEnv no_prio_{"ZANTREL_PRIO", "0"};
  ScopedEnv no_bg_fps_{"ZANTREL_BG_FPS", nullptr};
  ScopedEnv no_input_log_{"ZANTREL_INPUT_LOG", nullptr};
  zplatform::window::FakeWindow* window_ = nullptr;
  std::unique_ptr<NullBenchWire> wire_;
};

TEST_F(PumpWireTest, AFrameEndWaitsForTheLatencySignalThenTicks) {
  Start();
  Iterate();
  EXPECT_EQ(Rafs(), 0);
  ASSERT_EQ(waits_->calls.size(), 1u);
  // With no frame end yet, the pass has nothing to tick for, so its single wait leaves the latency
  // waitable out.
  EXPECT_FALSE(waits_->calls[0].on_waitable);

  FrameEnd();
  own_->latency.signals = 1;
  Iterate();
  EXPECT_EQ(Rafs(), 1);
  EXPECT_EQ(ticks().ticks_issued, 1u);
  EXPECT_EQ(ticks().ticks_delivered, 1u);
  EXPECT_EQ(ticks().owed_ticks, 0u);
  EXPECT_FALSE(ticks().frame_end_seen);
  EXPECT_EQ(TickWord(), 1u);
  // A reference, not a copy: the checks after PopFrame below read the frame clock's new state
  // through it.
  const FrameClock& fc = wire().frame_clock();
  ASSERT_EQ(fc.frames_in_flight.size(), 1u);
  EXPECT_TRUE(fc.frames_in_flight[0].started);
  ASSERT_EQ(fc.pending_ticks.size(), 1u);
  EXPECT_EQ(fc.pending_ticks[0].kind, TickDelivery::kPosted);
  EXPECT_EQ(fc.last_tick_qpc, fc.pending_ticks[0].qpc);

  // The page is in its frame: nothing is issued, the pump waits.
  Iterate();
  EXPECT_EQ(Rafs(), 1);

  // The page's "fe" retires the frame; one without a present owes a tick.
  ASSERT_TRUE(wire().PopFrame().has_value());
  EXPECT_TRUE(fc.frames_in_flight.empty());
  EXPECT_EQ(ticks().owed_ticks, 1u);
}

TEST_F(PumpWireTest, OwedTicksGoWithoutTheLatencySignal) {
  Start();
  // One tick is owed and the test hands out no signal; `taken` staying 0 shows that the tick did
  // not use one up.
  ticks().owed_ticks = 1;
  app_->last_frame_at = clock_.Now();
  FrameEnd();
  Iterate();
  EXPECT_EQ(Rafs(), 1);
  EXPECT_EQ(own_->latency.taken, 0u);
  EXPECT_EQ(ticks().owed_ticks, 0u);
}

TEST_F(PumpWireTest, PipelinedTicksAreIssuedAheadWhileThePageIsInItsFrame) {
  Options options;
  options.wire_pipe = true;
  Start(std::move(options));
  own_->latency.signals = 1;
  FrameEnd();
  Iterate();
  ASSERT_EQ(Rafs(), 1);
  // There is no second FrameEnd, so the page is still in its first frame. The new signal lets tick
  // 2 be issued through the tick word alone: issued goes to 2, while delivered and the raf posts
  // stay at 1.
  own_->latency.signals = 1;
  Iterate();
  EXPECT_EQ(ticks().ticks_issued, 2u);
  EXPECT_EQ(ticks().ticks_delivered, 1u);
  EXPECT_EQ(TickWord(), 2u);
  EXPECT_EQ(wire().frame_clock().frames_in_flight.size(), 2u);
  EXPECT_EQ(Rafs(), 1);
}

TEST_F(PumpWireTest, InTheBackgroundTicksFollowTheBackgroundRate) {
  Start();
  window_->set_in_front(false);
  // More signals than the two passes need, so that the background rate and not the latency signal
  // spaces the ticks.
  own_->latency.signals = 10;
  FrameEnd();
  Iterate();
  ASSERT_EQ(Rafs(), 1);
  // Copied before the second pass, whose wait must have exactly this time as its deadline.
  const int64_t next = *app_->pacing.next_tick_at;
  EXPECT_EQ(next - clock_.Now(), 33'333'333);
  FrameEnd();
  Iterate();
  EXPECT_EQ(Rafs(), 2);
  EXPECT_EQ(waits_->calls.back().deadline, next);
  EXPECT_EQ(wire().frame_clock().pending_ticks.size(), 2u);
}

TEST_F(PumpWireTest, ThePageClockOnlyWaits) {
  Options options;
  // A frame end and a signal are both present, which in the first test leads to a tick. Here the
  // page keeps its own clock, so the pass issues none and ends in a bounded wait.
  options.wire_raf = "page";
  Start(std::move(options));
  FrameEnd();
  own_->latency.signals = 1;
  Iterate();
  EXPECT_EQ(Rafs(), 0);
  EXPECT_EQ(ticks().ticks_issued, 0u);
  EXPECT_EQ(waits_->calls.back().bound, std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace zantrel_host::wire::testing

// The per-iteration pump on the virtual clock: script frames on the own swapchain, the page
// branch's tick sequences with a fake wire, front-state tracking, exclusive suspend and resume,
// Alt+Enter, exits, the pointer lock and the page-message drain.
#include "host/src/window/pump.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/src/product/product.h"
#include "host/src/window/loop_pacing.h"
#include "host/src/window/pump_fakes.h"
#include "host/src/window/window_events.h"
#include "host/src/window/window_messages.h"
#include "platform/window/front.h"

namespace zantrel_host {
namespace {

namespace zw = zplatform::window;
using Json = nlohmann::ordered_json;
using testing::AppFixture;
using testing::kMs;
using testing::ScopedEnv;
using testing::StderrLines;
using testing::WaitCall;
using zplatform::wait::WaitEnd;

// The script and page fixtures build on this one. A test arranges the fakes, runs single
// iterations and reads back the recorded waits, posts and stderr lines. Time comes from the
// virtual clock, so exact deadlines can be compared.
class PumpTest : public AppFixture {
 protected:
  // Runs exactly one iteration and returns what it wrote to stderr, line by line. An empty result
  // therefore means the pump stayed silent, which several tests rely on.
  std::vector<std::string> Iterate() {
    return StderrLines([&] { AboutToWait(*app_); });
  }

  // A stand-in for the composition: a page layer picture left to the canvas's next frame until
  // `due`, then shown without one.
  void PictureDueAt(int64_t due) {
    // The due time lives in the fixture, not in the hook, so calling this again after a picture
    // was shown arms the next one.
    picture_due_ = due;
    // While a picture is outstanding the hook answers with its due time, which lets the pump
    // shorten its wait. With a picture due at 16 ms, a call at 0 returns 16 ms; a call at 16 ms
    // counts it as shown and returns nothing, so later waits have no such deadline.
    app_->show_page_layer = [this]() -> zb::Result<std::optional<int64_t>> {
      if (picture_due_ && clock_.Now() >= *picture_due_) {
        picture_due_.reset();
        ++pictures_shown_;
      }
      return picture_due_;
    };
  }
  std::optional<int64_t> picture_due_;
  int pictures_shown_ = 0;

  // Raising priorities needs privileges a test may have; keep the test process as it is.
  ScopedEnv no_prio_{"ZANTREL_PRIO", "0"};
  // The background test expects the gap between ticks that applies without this setting, so a
  // value from the developer's shell must not leak in.
  ScopedEnv no_bg_fps_{"ZANTREL_BG_FPS", nullptr};
  // With the input log on, the pump prints an alive line as well, which would break the tests that
  // compare all printed lines.
  ScopedEnv no_input_log_{"ZANTREL_INPUT_LOG", nullptr};
};

// ---- script mode -----------------------------------------------------------------------------

class ScriptPumpTest : public PumpTest {
 protected:
  // No own swapchain is added, so a script test starts on the window surface. Tests of the latency
  // pacing call AddOwnSwapchain themselves.
  void SetUp() override {
    PumpTest::SetUp();
    MakeApp();
    window_ = &OpenWindow();
    RunAsScript();
  }
  zw::FakeWindow* window_ = nullptr;
};

// Until the runtime reports that it runs, the iteration does nothing at all: even a pending exit
// request is left for later, and no wait is made.
TEST_F(ScriptPumpTest, NothingRunsBeforeTheRuntimeExists) {
  app_->script.running = [](const App&) { return false; };
  app_->shared->exit_request = 4;
  Iterate();
  EXPECT_FALSE(app_->exiting);
  EXPECT_TRUE(waits_->calls.empty());
}

// Without an own swapchain the pump only asks the window for a redraw. The frame belongs to the
// redraw event, which this test never dispatches, so the frame count stays at 0.
TEST_F(ScriptPumpTest, OnTheWindowSurfaceTheFrameRunsOnARedrawWithoutAWait) {
  Iterate();
  EXPECT_EQ(window_->redraw_requests(), 1);
  EXPECT_EQ(script_frames_, 0);
  EXPECT_TRUE(waits_->calls.empty());
}

TEST_F(ScriptPumpTest, FramesFollowTheLatencyObjectWhileTheyPresent) {
  testing::FakeOwnSwapchain& own = AddOwnSwapchain();
  // One signal for each of the two iterations, so both waits end on the object and neither runs
  // into its bound.
  own.latency.signals = 2;
  Iterate();
  Iterate();
  EXPECT_EQ(script_frames_, 2);
  EXPECT_EQ(own.latency.taken, 2u);
  ASSERT_EQ(waits_->calls.size(), 2u);
  EXPECT_TRUE(waits_->calls[0].on_waitable);
  EXPECT_EQ(waits_->calls[0].bound, std::chrono::milliseconds(100));
  // Each frame stamps its start on the swapchain before it presents, and the same value is kept as
  // last_frame_at, from which the 4 ms timer is counted.
  EXPECT_EQ(own.frame_starts.size(), 2u);
  EXPECT_EQ(app_->last_frame_at, own.frame_starts.back());

  // Input first: no frame, and the next iteration waits on the object again.
  waits_->wait_answers = {WaitEnd::kInput};
  Iterate();
  EXPECT_EQ(script_frames_, 2);
  Iterate();  // no signal: the 100 ms bound, then the frame anyway
  EXPECT_EQ(script_frames_, 3);
  EXPECT_EQ(waits_->calls.back().on_waitable, true);
}

TEST_F(ScriptPumpTest, AFrameWithoutAPresentIsFollowedFourMsAfterItsStart) {
  testing::FakeOwnSwapchain& own = AddOwnSwapchain();
  own.latency.signals = 5;
  // The script's frames now end without a present. The pump then paces the next frame by time,
  // counted from the start of the last frame and not from its end.
  present_in_frame_ = false;
  Iterate();
  const int64_t started = app_->last_frame_at;
  Iterate();
  EXPECT_EQ(script_frames_, 2);
  ASSERT_EQ(waits_->calls.size(), 2u);
  const WaitCall& timer = waits_->calls[1];
  EXPECT_EQ(timer.kind, WaitCall::kUntil);
  EXPECT_EQ(timer.deadline, started + 4 * kMs);
  EXPECT_EQ(own.latency.taken, 1u);  // the object is left alone meanwhile
  EXPECT_GE(app_->last_frame_at, started + 4 * kMs);

  // Input ends the timer: no frame.
  waits_->until_answers = {false};
  Iterate();
  EXPECT_EQ(script_frames_, 2);
  // A present brings the object back.
  present_in_frame_ = true;
  // The first of these two iterations still uses the timer, because the frame before it did not
  // present. Its own present makes the second one wait on the object, so the frames go from 2 to 4
  // while only one more signal is taken.
  Iterate();
  Iterate();
  EXPECT_EQ(script_frames_, 4);
  EXPECT_EQ(own.latency.taken, 2u);
}

TEST_F(ScriptPumpTest, APictureDueBeforeTheFourMsTimerEndsItsWaitFirst) {
  testing::FakeOwnSwapchain& own = AddOwnSwapchain();
  own.latency.signals = 5;
  present_in_frame_ = false;
  Iterate();  // a frame without a present
  const int64_t started = app_->last_frame_at;
  // 2 ms lies before the timer's 4 ms, so the wait must take the earlier of the two deadlines.
  PictureDueAt(started + 2 * kMs);
  Iterate();  // the timer's wait ends when the picture is due: no frame yet
  EXPECT_EQ(script_frames_, 1);
  EXPECT_EQ(waits_->calls.back().kind, WaitCall::kUntil);
  EXPECT_EQ(waits_->calls.back().deadline, started + 2 * kMs);
  EXPECT_EQ(pictures_shown_, 0);
  Iterate();  // the picture is shown, then the timer runs out and the frame follows
  EXPECT_EQ(pictures_shown_, 1);
  EXPECT_EQ(script_frames_, 2);
  // The deadline is still counted from the same frame start: showing the picture neither restarts
  // nor shortens the frame timer.
  EXPECT_EQ(waits_->calls.back().deadline, started + 4 * kMs);
}

TEST_F(ScriptPumpTest, AMinimisedWindowSleeps50MsAndRunsNoFrame) {
  AddOwnSwapchain();
  // An empty client area alone counts as minimised; the fake's minimised flag is not set.
  window_->RequestClientSize({0, 0});
  Iterate();
  EXPECT_EQ(script_frames_, 0);
  ASSERT_EQ(waits_->calls.size(), 1u);
  // The sleep must not be on the latency object: with no frame to follow, a signal taken now would
  // be lost to the next real frame.
  EXPECT_FALSE(waits_->calls[0].on_waitable);
  EXPECT_EQ(waits_->calls[0].bound, std::chrono::milliseconds(50));
}

TEST_F(ScriptPumpTest, AnExitRequestEndsTheRunLeavingExclusiveFirst) {
  app_->window_modes.has_been_in_front = true;
  StderrLines([&] { ApplyWindowMode(*app_, WindowMode::kExclusive, std::nullopt, false); });
  // Guards the precondition: if exclusive had not been entered, the check for no fullscreen after
  // the exit would prove nothing.
  ASSERT_EQ(window_->FullscreenState(), zw::FullscreenKind::kExclusive);
  app_->shared->exit_request = 7;
  Iterate();
  EXPECT_TRUE(app_->exiting);
  EXPECT_EQ(app_->exit_code, 7);
  EXPECT_TRUE(loop_->exit_requested());
  EXPECT_EQ(window_->FullscreenState(), zw::FullscreenKind::kNone);
  // The exit ends the iteration before the frame step, so no further redraw is asked for.
  EXPECT_EQ(window_->redraw_requests(), 0);
}

// Two iterations but one delivery: the first empties the queue in one go, and the second finds
// nothing and does not call the script with an empty array.
TEST_F(ScriptPumpTest, TheDrainHandsQueuedInputToTheScriptAsOneArray) {
  DispatchAppEvent(*app_, zw::CursorMoved{window_->id(), 1, 2});
  DispatchAppEvent(*app_, zw::Key{window_->id(), true, false, 4, 'a', 0, "a"});
  Iterate();
  Iterate();
  ASSERT_EQ(delivered_.size(), 1u);
  // Comparing the dumped text also pins the order of the events and of the members inside each,
  // since the ordered JSON type keeps insertion order.
  EXPECT_EQ(delivered_[0].dump(), R"([{"type":"pointermove","x":1.0,"y":2.0,"buttons":0},)"
                                  R"({"type":"keydown","code":"KeyA","key":"a","repeat":false}])");
  EXPECT_TRUE(app_->shared->events.empty());
}

TEST_F(ScriptPumpTest, PointerLockIsGrantedOnlyInFront) {
  app_->shared->lock_request = LockRequest::kLock;
  window_->set_in_front(false);
  // The state line comes first because the front state is refreshed before the lock request is
  // looked at. In the other order a request could be judged by the state of the previous
  // iteration.
  EXPECT_EQ(Iterate(), (std::vector<std::string>{"[host] window state Fore -> Back (prio default)",
                                                 std::string(window_msg::kLockNotInFront)}));
  EXPECT_FALSE(app_->shared->pointer_locked);
  // A refused request is consumed as well. If it stayed, the pump would try again in each
  // iteration and could grab the pointer much later, when the window comes to the front.
  EXPECT_EQ(app_->shared->lock_request, LockRequest::kNone);

  window_->set_in_front(true);
  app_->shared->lock_request = LockRequest::kLock;
  Iterate();
  EXPECT_TRUE(app_->shared->pointer_locked);
  EXPECT_TRUE(window_->cursor_grabbed());
  EXPECT_FALSE(window_->cursor_visible());
  EXPECT_TRUE(window_->relative_motion());

  app_->shared->lock_request = LockRequest::kUnlock;
  Iterate();
  EXPECT_FALSE(app_->shared->pointer_locked);
  EXPECT_FALSE(window_->cursor_grabbed());
  EXPECT_TRUE(window_->cursor_visible());
  EXPECT_FALSE(window_->relative_motion());

  // Another client holds the pointer: the lock fails and leaves nothing half done.
  window_->set_pointer_available(false);
  // The cursor must stay visible after the failed grab, otherwise the user would be left with a
  // hidden pointer that is not locked.
  app_->shared->lock_request = LockRequest::kLock;
  Iterate();
  EXPECT_FALSE(app_->shared->pointer_locked);
  EXPECT_TRUE(window_->cursor_visible());
}

TEST_F(ScriptPumpTest, FrontStateLinesAndTheFrontFlag) {
  testing::FakeLayer& layer = AddLayer();
  // An arbitrary planned tick. The change of front state must drop it, since it was planned at the
  // rate of the old state.
  app_->pacing.next_tick_at = 123;
  window_->set_in_front(false);
  EXPECT_EQ(Iterate().at(0), "[host] window state Fore -> Back (prio default)");
  EXPECT_FALSE(zw::WindowInFront());
  EXPECT_EQ(app_->pacing.next_tick_at, std::nullopt);
  window_->set_minimized(true);
  EXPECT_EQ(Iterate().at(0), "[host] window state Back -> Min (prio default)");
  window_->set_minimized(false);
  window_->set_in_front(true);
  EXPECT_EQ(Iterate().at(0), "[host] window state Min -> Fore (prio default)");
  EXPECT_TRUE(zw::WindowInFront());
  // Three state changes lead to just two visibility calls, one hide and one show, so the layer is
  // not told the same thing twice.
  EXPECT_EQ(layer.visibility, (std::vector<bool>{false, true}));
  EXPECT_TRUE(Iterate().empty());
}

TEST_F(ScriptPumpTest, WithPrioritiesTheFrontIsBoosted) {
  // Lifts the fixture's setting for this test only; the fixture's value keeps priorities off
  // elsewhere.
  ScopedEnv prio("ZANTREL_PRIO", nullptr);
  // Tracking starts out as Fore, so the window has to leave the front first. Otherwise coming to
  // the front would be no change and would print no line.
  window_->set_in_front(false);
  Iterate();
  window_->set_in_front(true);
  EXPECT_EQ(Iterate().at(0), "[host] window state Back -> Fore (prio boost)");
  window_->set_in_front(false);
  EXPECT_EQ(Iterate().at(0), "[host] window state Fore -> Back (prio default)");
}

TEST_F(ScriptPumpTest, FrontTrackingIsOffForBackgroundRunsAndWithBgZero) {
  ScopedEnv bg("ZANTREL_BG", "0");
  window_->set_in_front(false);
  EXPECT_TRUE(Iterate().empty());
  // The state keeps its starting value although the window is behind others, so whatever depends
  // on it goes on as if in front.
  EXPECT_EQ(app_->pump.window_state, FrontState::kFore);
}

TEST_F(ScriptPumpTest, AltEnterTogglesBetweenWindowedAndTheFullscreenMode) {
  app_->window_modes.alt_enter_requested = true;
  EXPECT_EQ(Iterate(), std::vector<std::string>{"[host] window borderless"});
  EXPECT_FALSE(app_->window_modes.alt_enter_requested);
  app_->window_modes.alt_enter_requested = true;
  EXPECT_EQ(Iterate(), std::vector<std::string>{"[host] window windowed"});
  // In a background run the request is answered with a line that it was ignored, and no mode
  // switch is printed.
  app_->options.background = true;
  app_->window_modes.alt_enter_requested = true;
  EXPECT_EQ(Iterate(), std::vector<std::string>{std::string(window_msg::kAltEnterIgnored)});
}

TEST_F(ScriptPumpTest, PendingExclusiveWaitsForTheFrontThenSuspendsAndResumes) {
  testing::FakeLayer& layer = AddLayer();
  window_->set_in_front(false);
  // Out of front, exclusive cannot be taken at once. The request is remembered as pending and the
  // window is borderless meanwhile.
  StderrLines([&] { ApplyWindowMode(*app_, WindowMode::kExclusive, std::nullopt, false); });
  ASSERT_TRUE(app_->window_modes.exclusive_pending);
  EXPECT_EQ(Iterate(), std::vector<std::string>{"[host] window state Fore -> Back (prio default)"});
  EXPECT_EQ(window_->FullscreenState(), zw::FullscreenKind::kBorderless);

  window_->set_in_front(true);
  // One iteration does all of it in this order: the state turns to Fore, the pending request is
  // noticed, and the switch is made. The comparison is exact, so a reordering of these steps fails
  // the test.
  EXPECT_EQ(Iterate(), (std::vector<std::string>{"[host] window state Back -> Fore (prio default)",
                                                 std::string(window_msg::kPendingExclusiveNow),
                                                 "[host] window exclusive 1920x1080"}));
  EXPECT_EQ(window_->FullscreenState(), zw::FullscreenKind::kExclusive);

  window_->set_in_front(false);
  // Counted before the iteration, so that the check below sees only the single post that the
  // suspend causes.
  const size_t posts = layer.posts.size();
  EXPECT_EQ(Iterate(), (std::vector<std::string>{"[host] window state Fore -> Back (prio default)",
                                                 std::string(window_msg::kExclusiveSuspended)}));
  EXPECT_EQ(window_->FullscreenState(), zw::FullscreenKind::kNone);
  EXPECT_TRUE(window_->IsMinimized());
  EXPECT_EQ(layer.posts.size(), posts + 1);

  // Back in front and restored: exclusive again. (The pump minimised the window after it had
  // looked at the state, so it never saw it minimised.)
  window_->set_minimized(false);
  window_->set_in_front(true);
  EXPECT_EQ(Iterate(), (std::vector<std::string>{"[host] window state Back -> Fore (prio default)",
                                                 std::string(window_msg::kExclusiveResumed),
                                                 "[host] window exclusive 1920x1080"}));
  EXPECT_EQ(window_->FullscreenState(), zw::FullscreenKind::kExclusive);
  EXPECT_FALSE(app_->window_modes.exclusive_suspended);
}

TEST_F(ScriptPumpTest, PageRequestsAndReportsAreTakenOnce) {
  testing::FakeLayer& layer = AddLayer();
  app_->window_modes.window_request = WindowRequest{WindowMode::kWindowed, zw::Size{640, 480}};
  app_->window_modes.window_state_report = true;
  const auto lines = Iterate();
  EXPECT_EQ(lines.back(), "[host] window windowed");
  EXPECT_EQ(window_->ClientSize(), (zw::Size{640, 480}));
  EXPECT_EQ(layer.posts.size(), 2u);  // the switch's and the report's
  // The request and the report flag were both cleared when they were handled, so a second
  // iteration posts nothing more.
  Iterate();
  EXPECT_EQ(layer.posts.size(), 2u);
}

TEST_F(ScriptPumpTest, ThePanicCrashTestFiresOnceAfter60Frames) {
  app_->options.crash_test = "panic";
  // One frame short of the threshold: this iteration must return normally. At 60 the process is
  // expected to end with code 101.
  app_->frame_count = 59;
  Iterate();
  app_->frame_count = 60;
  // AboutToWait is called directly because the death test matches the stderr of its child process,
  // and Iterate would capture that output instead. The exit happens in the child, so the test
  // process goes on.
  EXPECT_EXIT(AboutToWait(*app_), ::testing::ExitedWithCode(101),
              "\\[host\\] --crash-test panic\n\\[host\\] panic: --crash-test panic\n");
}

TEST_F(ScriptPumpTest, WithoutFramesThePanicCrashTestFiresOnceMoreThan15sHavePassed) {
  // Opening the product services records the start instant, here on the virtual clock.
  (void)StderrLines([] { (void)Product::Open(Options{}); });
  const int64_t start = ProcessStartTicks();
  ASSERT_NE(start, 0);
  app_->options.crash_test = "panic";
  // The limit is strict: at exactly 15 s nothing fires, and a single clock unit later it does.
  clock_.Set(start + 15 * zplatform::kClockFrequency);
  // Looks for the crash line alone, so that other output of the iteration does not matter.
  for (const std::string& line : Iterate()) EXPECT_NE(line, window_msg::CrashTestLine("panic"));
  EXPECT_FALSE(app_->window_modes.crash_test_fired);
  clock_.Set(start + 15 * zplatform::kClockFrequency + 1);
  EXPECT_EXIT(AboutToWait(*app_), ::testing::ExitedWithCode(101),
              "\\[host\\] --crash-test panic\n\\[host\\] panic: --crash-test panic\n");
}

TEST_F(ScriptPumpTest, TheSehCrashTestCrashesFromItsOwnThread) {
  // The crash happens on a second thread. The threadsafe style runs the test binary anew for the
  // child instead of relying on a bare fork, which does not mix well with threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  app_->options.crash_test = "seh";
  app_->frame_count = 60;
  // The join holds the child until the crash thread brings the process down. Without it the
  // statement could finish first, and the death test would fail for lack of a death.
  EXPECT_EXIT(
      {
        AboutToWait(*app_);
        app_->pump.crash_test_thread.join();
      },
      ::testing::KilledBySignal(SIGSEGV), "\\[host\\] --crash-test seh");
}

// ---- page mode -------------------------------------------------------------------------------

class PagePumpTest : public PumpTest {
 protected:
  // Every page test runs with a page address and the own swapchain, whatever else it sets. Options
  // have to come in through the argument, because they are moved into the app while it is made.
  void Start(Options options = {}) {
    options.page_url = "https://example.test/";
    options.swapchain = "own";
    MakeApp(std::move(options));
    window_ = &OpenWindow();
    AddWire();
    AddOwnSwapchain();
    AddLayer();
  }

  // The page finished a frame and waits for the next tick.
  void FrameEnd() {
    // The pump clears frame_end_seen when it issues the tick, so a test calls this again for each
    // further tick it wants.
    wire_->ticks_.frame_end_seen = true;
    wire_->ticks_.page_wants_tick = true;
  }

  int Rafs() const {
    int n = 0;
    // The braced pair forms the object {"t":"raf"}, and only posts equal to it count. Ticks issued
    // ahead are not posted this way, so they show up in ticks_issued but not in this number.
    for (const auto& post : layer_->posts) n += post == Json{{"t", "raf"}};
    return n;
  }

  zw::FakeWindow* window_ = nullptr;
};

TEST_F(PagePumpTest, AFrameEndWaitsForTheLatencySignalThenTicks) {
  Start();
  Iterate();  // nothing to do: a bounded wait
  EXPECT_EQ(wire_->pumps, 1);
  EXPECT_EQ(Rafs(), 0);
  ASSERT_EQ(waits_->calls.size(), 1u);
  EXPECT_FALSE(waits_->calls[0].on_waitable);

  FrameEnd();
  own_->latency.signals = 1;
  // Taken before the iteration: the tick counts as ready from the moment the pump sees the frame
  // end, not from the end of the latency wait. The hitch report must carry this earlier time.
  const int64_t ended = clock_.Now();
  Iterate();
  EXPECT_EQ(Rafs(), 1);
  EXPECT_EQ(wire_->ticks_.ticks_issued, 1u);
  EXPECT_EQ(wire_->ticks_.ticks_delivered, 1u);
  EXPECT_EQ(wire_->ticks_.owed_ticks, 0u);
  EXPECT_FALSE(wire_->ticks_.frame_end_seen);
  EXPECT_TRUE(app_->pump.tick_out);
  // The ready stamp returns to 0 once the tick is out, so the next frame end starts a new
  // measurement.
  EXPECT_EQ(app_->pump.tick_ready_qpc, 0);
  ASSERT_EQ(wire_->hitches.size(), 1u);
  EXPECT_EQ(wire_->hitches[0].ready, ended);
  EXPECT_EQ(wire_->hitches[0].how, TickDelivery::kPosted);

  // The page is in its frame: nothing is issued, the pump waits.
  Iterate();
  EXPECT_EQ(Rafs(), 1);
}

TEST_F(PagePumpTest, InputDuringTheLatencyWaitPostponesTheTick) {
  Start();
  FrameEnd();
  waits_->wait_answers = {WaitEnd::kWake};
  Iterate();
  EXPECT_EQ(Rafs(), 0);
  EXPECT_NE(app_->pump.tick_ready_qpc, 0);  // kept: the tick has been due since then
  const int64_t ready = app_->pump.tick_ready_qpc;
  clock_.Advance(3 * kMs);
  Iterate();  // no signal: the 100 ms bound ends the wait and the tick goes
  EXPECT_EQ(Rafs(), 1);
  // The stamp of the first attempt survives the interruption, so the report covers the whole
  // delay, including the 3 ms and the second wait.
  EXPECT_EQ(wire_->hitches.back().ready, ready);
}

TEST_F(PagePumpTest, AutoPipeliningSkipsTheFirstSignalOfASerialRun) {
  Options options;
  options.pipe_fifo_auto = true;
  Start(std::move(options));
  FrameEnd();
  // Two signals for one tick: the first is taken and only counted as skipped, the second releases
  // the tick. Both are gone from the object afterwards.
  own_->latency.signals = 2;
  Iterate();
  EXPECT_EQ(Rafs(), 0);
  EXPECT_EQ(app_->pacing.first_signal_skipped, 1u);
  Iterate();
  EXPECT_EQ(Rafs(), 1);
  EXPECT_EQ(own_->latency.taken, 2u);
}

TEST_F(PagePumpTest, OwedTicksAndNoPresentFollowTheFourMsTimer) {
  Start();
  wire_->ticks_.owed_ticks = 1;
  const int64_t started = clock_.Now();
  // Makes the current time the start of the last frame, so the expected deadline is exactly 4 ms
  // from now.
  app_->last_frame_at = started;
  FrameEnd();
  Iterate();
  EXPECT_EQ(Rafs(), 1);
  ASSERT_FALSE(waits_->calls.empty());
  EXPECT_EQ(waits_->calls[0].kind, WaitCall::kUntil);
  EXPECT_EQ(waits_->calls[0].deadline, started + 4 * kMs);
  EXPECT_EQ(own_->latency.taken, 0u);
}

TEST_F(PagePumpTest, PipelinedTicksAreIssuedAheadWhileThePageIsInItsFrame) {
  Options options;
  options.wire_pipe = true;
  Start(std::move(options));
  own_->latency.signals = 1;
  FrameEnd();
  Iterate();
  ASSERT_EQ(Rafs(), 1);
  // The page is in its frame; a signal lets the next tick go ahead.
  own_->latency.signals = 1;
  // The tick is only counted, not posted: issued rises to 2 while delivered stays at 1, and the
  // number of posted ticks does not change.
  Iterate();
  EXPECT_EQ(wire_->ticks_.ticks_issued, 2u);
  EXPECT_EQ(wire_->ticks_.ticks_delivered, 1u);
  EXPECT_EQ(Rafs(), 1);

  // The page took it on its own; the next signal owes one more, issued at once.
  wire_->ticks_.ticks_delivered = 2;
  waits_->wait_answers = {WaitEnd::kWaitable};
  own_->latency.signals = 1;
  Iterate();
  EXPECT_EQ(wire_->ticks_.ticks_issued, 3u);
}

TEST_F(PagePumpTest, InTheBackgroundTicksFollowTheBackgroundRate) {
  Start();
  window_->set_in_front(false);
  // Plenty of signals, so the latency object never holds a tick back and the background rate alone
  // decides.
  own_->latency.signals = 10;
  FrameEnd();
  Iterate();
  ASSERT_EQ(app_->pump.window_state, FrontState::kBack);
  ASSERT_EQ(Rafs(), 1);
  const int64_t next = *app_->pacing.next_tick_at;
  EXPECT_EQ(next - clock_.Now(), 33'333'333);

  FrameEnd();
  Iterate();
  EXPECT_EQ(Rafs(), 2);
  // The last recorded wait is the one for the planned tick time. It ends at the time stored after
  // the first tick, which keeps the ticks evenly spaced.
  const WaitCall& gate = waits_->calls.back();
  EXPECT_EQ(gate.kind, WaitCall::kUntil);
  EXPECT_EQ(gate.deadline, next);

  // Minimised: no ticks at all, only waits.
  window_->set_minimized(true);
  // Even with a frame end waiting and signals left, a minimised window gets no tick, and the wait
  // leaves the latency object alone.
  FrameEnd();
  Iterate();
  EXPECT_EQ(Rafs(), 2);
  EXPECT_FALSE(waits_->calls.back().on_waitable);
}

TEST_F(PagePumpTest, ThePageClockOnlyWaits) {
  Options options;
  // With this setting the page drives its own frames: a finished frame and a ready signal lead to
  // no tick, and the pump just waits for up to 100 ms.
  options.wire_raf = "page";
  Start(std::move(options));
  FrameEnd();
  own_->latency.signals = 1;
  Iterate();
  EXPECT_EQ(Rafs(), 0);
  EXPECT_EQ(waits_->calls.back().bound, std::chrono::milliseconds(100));
}

TEST_F(PagePumpTest, APictureLeftToAPausedCanvasIsShownWhenItIsDue) {
  Start();
  // 16 ms is well inside the 100 ms bound, so a wait that ignored the picture would overshoot and
  // fail the clock check.
  const int64_t due = clock_.Now() + 16 * kMs;
  PictureDueAt(due);
  Iterate();  // nothing else to do: the bounded wait ends when the picture is due
  ASSERT_EQ(waits_->calls.size(), 1u);
  EXPECT_EQ(waits_->calls[0].deadline, due);
  EXPECT_EQ(clock_.Now(), due);
  EXPECT_EQ(pictures_shown_, 0);
  Iterate();  // shown without a frame; nothing is due any more
  EXPECT_EQ(pictures_shown_, 1);
  ASSERT_EQ(waits_->calls.size(), 2u);
  EXPECT_EQ(waits_->calls[1].deadline, std::nullopt);
  // With nothing due the wait has no deadline and runs its full 100 ms bound.
  EXPECT_EQ(clock_.Now(), due + 100 * kMs);

  // A picture due while the pump waits for the latency signal of a tick: the wait ends without
  // the signal, and the tick waits for it in the next iteration.
  FrameEnd();
  PictureDueAt(clock_.Now() + 5 * kMs);
  Iterate();
  EXPECT_EQ(Rafs(), 0);
  EXPECT_EQ(own_->latency.taken, 0u);
  // The frame end is not repeated: the tick it asked for is still owed, and this signal releases
  // it.
  own_->latency.signals = 1;
  Iterate();
  EXPECT_EQ(pictures_shown_, 2);
  EXPECT_EQ(Rafs(), 1);
}

TEST_F(PagePumpTest, PresentsCountFramesUntilFramesIsReached) {
  Options options;
  options.frames = 3;
  Start(std::move(options));
  // The wire can report several presents at once. Each counts as a frame, so one iteration adds 2
  // to the count and two entries to the frame times.
  wire_->present_count = 2;
  auto lines = Iterate();
  // The rest of the line varies from run to run, so only its beginning is compared; finding the
  // text at position 0 is a starts-with test.
  EXPECT_EQ(lines.at(0).rfind("[host] first frame ", 0), 0u) << lines.at(0);
  EXPECT_EQ(app_->frame_count, 2u);
  EXPECT_EQ(app_->frame_times.size(), 2u);
  EXPECT_TRUE(app_->pump.presented_since_tick);
  // 2 + 1 reaches the limit of 3, and the run ends in the same iteration with code 0.
  wire_->present_count = 1;
  lines = Iterate();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[host] --frames 3: ", 0), 0u) << lines[0];
  EXPECT_TRUE(app_->exiting);
  EXPECT_EQ(app_->exit_code, 0);
  EXPECT_TRUE(loop_->exit_requested());
}

// A page that drew 300 frames through the wire has started well: the guard is reset once.
TEST_F(PagePumpTest, The300thFrameThroughTheWireConfirmsTheStartOnce) {
  Start();
  Product product = Product::Open(Options{});
  // The process id keeps test processes that run at the same time from sharing a file.
  const std::filesystem::path file =
      ::testing::TempDir() + "pump_start_ok_" + std::to_string(::getpid()) + ".json";
  // A guard that looks like two failed starts and one still open. It is held in memory only, so
  // the file appears only when the confirmation saves it.
  product.set_host_file(HostJson{file, Json{{"guard", {{"fails", 2}, {"pending", true}}}}});
  app_->product = &product;
  wire_->present_count = 299;
  Iterate();
  EXPECT_FALSE(product.start_confirmed());
  EXPECT_FALSE(std::filesystem::exists(file));
  wire_->present_count = 1;
  const auto lines = Iterate();
  EXPECT_TRUE(product.start_confirmed());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[host] start ok (300 frames, ", 0), 0u) << lines[0];
  EXPECT_EQ(Json::parse(std::ifstream(file))["guard"], (Json{{"fails", 0}, {"pending", false}}));
  // Removing the file makes a second confirmation visible: it would write the file again.
  std::filesystem::remove(file);
  wire_->present_count = 5;
  EXPECT_TRUE(Iterate().empty());
  EXPECT_FALSE(std::filesystem::exists(file));
  // The product is a local that dies before the fixture's app, so the app must not keep pointing
  // at it.
  app_->product = nullptr;
}

TEST_F(PagePumpTest, APageLockRequestOutOfFrontIsAnsweredNo) {
  Start();
  window_->set_in_front(false);
  app_->shared->lock_request = LockRequest::kLock;
  // Marks the request as the page's own, which is owed a reply carrying its id. Requests in the
  // script tests leave this unset and produce only a printed line.
  app_->pump.lock_reply_pending = true;
  app_->pump.lock_request_id = 7;
  Iterate();
  EXPECT_EQ(layer_->posts.back().dump(),
            R"({"t":"lock","k":7,"ok":false,"why":"window not in front"})");
  EXPECT_FALSE(app_->pump.lock_reply_pending);

  window_->set_in_front(true);
  app_->shared->lock_request = LockRequest::kLock;
  app_->pump.lock_reply_pending = true;
  app_->pump.lock_request_id = 8;
  Iterate();
  EXPECT_EQ(layer_->posts.back().dump(), R"({"t":"lock","k":8,"ok":true,"why":""})");

  // Locked raw motion travels to the page; everything else in the queue is dropped.
  DispatchAppEvent(*app_, zw::RawMotion{5, -3});
  // Queued after the motion, so if the drain passed keys on, the last post would not be the motion
  // message.
  DispatchAppEvent(*app_, zw::Key{window_->id(), true, false, 4, 'a', 0, "a"});
  Iterate();
  EXPECT_EQ(layer_->posts.back().dump(), R"({"t":"mm","x":5.0,"y":-3.0,"b":0})");
  EXPECT_TRUE(app_->shared->events.empty());

  // Another window in front: the lock is lost and the page told.
  window_->set_in_front(false);
  Iterate();
  EXPECT_FALSE(app_->shared->pointer_locked);
  EXPECT_FALSE(window_->cursor_grabbed());
  // This message carries no id, since it answers no request.
  EXPECT_EQ(layer_->posts.back().dump(), R"({"t":"lock","lost":true})");
}

TEST_F(PagePumpTest, TheAliveLineEndsWithABlankWithoutProcesses) {
  ScopedEnv log("ZANTREL_INPUT_LOG", "1");
  Start();
  EXPECT_EQ(Iterate().at(0), "[host] alive front=true state=Fore frames=0 locked=false ");
  EXPECT_TRUE(Iterate().empty());  // not again within 2 s
  layer_->processes = {{"wv-browser", 11}, {"wv-renderer", 12}};
  // A full interval on its own is enough to make the line due again, whatever the waits in between
  // added to the clock.
  clock_.Advance(2000 * kMs);
  EXPECT_EQ(Iterate().at(0),
            "[host] alive front=true state=Fore frames=0 locked=false wv-browser:11 "
            "wv-renderer:12");
}

TEST_F(PagePumpTest, AnExitRequestEndsThePageRun) {
  Start();
  // Code 0 is a request like any other; treating it as no request would keep a normal exit from
  // happening.
  app_->shared->exit_request = 0;
  Iterate();
  EXPECT_TRUE(app_->exiting);
  // The exit is handled before the wire is pumped, so no page messages are decoded in the last
  // iteration.
  EXPECT_EQ(wire_->pumps, 0);
}

TEST_F(PagePumpTest, APageWithoutItsOwnSwapchainIsAFault) {
  Start();
  // Page ticks are paced by the own swapchain's latency object. Without the swapchain the pump
  // throws instead of running on unpaced.
  app_->own_swapchain.reset();
  EXPECT_THROW(AboutToWait(*app_), std::logic_error);
}

}  // namespace
}  // namespace zantrel_host

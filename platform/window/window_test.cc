// The seam's own logic (validation, the event hook, the loop runner, wakes, redraw folding),
// exercised through the fake kind.
#include "platform/window/window.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/event_loop.h"
#include "platform/window/fake/fake_event_loop.h"
#include "platform/window/fake/fake_window.h"

namespace zplatform::window {
namespace {

// Passes validation as it stands and is windowed, so a test changes just the part it is about.
WindowDesc Desc(Size size = {640, 480}) {
  WindowDesc desc;
  desc.title = "Quillane";
  desc.client_size = size;
  return desc;
}

class WindowTest : public ::testing::Test {
 protected:
  // Both monitors are passed with id 0, yet the tests address them as 0 and 1: ids follow the
  // position in the list. The mode lists run parallel to the monitors, so the second list belongs
  // to "two".
  void SetUp() override {
    loop_ = FakeEventLoop::Create().value();
    // Two monitors: the primary one offers two sizes, one of them at two rates.
    loop_->fake_screens().Set(
        {MonitorInfo{0, "one", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true},
         MonitorInfo{0, "two", {1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}, false}},
        {{DisplayMode{1920, 1080, 60000, 32}, DisplayMode{1920, 1080, 144000, 32},
          DisplayMode{1280, 720, 60000, 32}},
         {DisplayMode{1280, 1024, 75000, 32}}});
  }

  // Polls until the loop has nothing left. Taking an event out counts as its delivery, so requests
  // made after a call are no longer folded into those made before it.
  std::vector<Event> Drain() {
    std::vector<Event> events;
    while (auto e = loop_->PollEvent()) events.push_back(std::move(*e));
    return events;
  }

  // A fixture member outlives the windows that a test body holds as locals, so those are destroyed
  // first.
  std::unique_ptr<FakeEventLoop> loop_;
};

TEST_F(WindowTest, ValidatesDescriptionsAndFullscreenTargets) {
  struct Case {
    const char* name;
    Size size;
    std::string title;
    Fullscreen fullscreen;
    bool ok;
  };
  // The size rows sit on both sides of the limit: 16384 passes, 16385 does not. The title with a
  // NUL needs its explicit length of 3; built from the literal alone it would stop at "a" and be
  // valid.
  const Case cases[] = {
      {"windowed", {640, 480}, "Quillane", {}, true},
      {"largest size", {kMaxWindowDimension, kMaxWindowDimension}, "t", {}, true},
      {"zero width", {0, 480}, "t", {}, false},
      {"zero height", {640, 0}, "t", {}, false},
      {"too wide", {kMaxWindowDimension + 1, 480}, "t", {}, false},
      {"NUL in the title", {640, 480}, std::string("a\0b", 3), {}, false},
      {"borderless on the second monitor",
       {640, 480},
       "t",
       {FullscreenKind::kBorderless, 1, {}},
       true},
      {"borderless on a missing monitor",
       {640, 480},
       "t",
       {FullscreenKind::kBorderless, 2, {}},
       false},
      {"exclusive in an offered mode",
       {640, 480},
       "t",
       {FullscreenKind::kExclusive, 0, {1920, 1080, 144000, 32}},
       true},
      {"exclusive at an unoffered rate",
       {640, 480},
       "t",
       {FullscreenKind::kExclusive, 0, {1920, 1080, 75000, 32}},
       false},
      {"exclusive in another monitor's mode",
       {640, 480},
       "t",
       {FullscreenKind::kExclusive, 1, {1920, 1080, 60000, 32}},
       false},
  };
  // Each row goes through CreateWindow, so this also checks that creation applies the validation
  // and reports its error kind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowDesc desc = Desc(c.size);
    desc.title = c.title;
    desc.fullscreen = c.fullscreen;
    auto window = loop_->CreateWindow(desc);
    EXPECT_EQ(window.ok(), c.ok);
    if (!window.ok()) {
      EXPECT_EQ(window.error().kind, zb::ErrorKind::kInvalidInput);
      continue;
    }
    // The same target later, through the window, validates the same way.
    auto created = std::move(window).value();
    EXPECT_TRUE(created->SetFullscreen(c.fullscreen).ok());
  }
  auto window = loop_->CreateWindow(Desc()).value();
  // 800 x 600 is in neither monitor's list, so this fails on the mode although monitor 0 exists.
  const auto status = window->SetFullscreen({FullscreenKind::kExclusive, 0, {800, 600, 60000, 32}});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().kind, zb::ErrorKind::kInvalidInput);
  // A refused target never reaches the window.
  EXPECT_EQ(window->FullscreenState(), FullscreenKind::kNone);
}

TEST_F(WindowTest, PrimaryMonitorIsTheMarkedOne) {
  auto primary = loop_->PrimaryMonitor();
  ASSERT_TRUE(primary.has_value());
  EXPECT_EQ(primary->name, "one");
  // The primary monitor now comes second and has id 1, so an answer that just took the first entry
  // would fail here.
  loop_->fake_screens().Set({MonitorInfo{0, "left", {-1280, 0, 1280, 1024}, {}, false},
                             MonitorInfo{0, "main", {0, 0, 1920, 1080}, {}, true}},
                            {});
  EXPECT_EQ(loop_->PrimaryMonitor()->name, "main");
  EXPECT_EQ(loop_->PrimaryMonitor()->id, 1u);
}

TEST_F(WindowTest, HookSeesEveryEventFirstAndMayDropIt) {
  std::vector<size_t> seen;
  loop_->SetEventHook([&](const Event& e) {
    // Recorded before the decision to drop, so the hook's count includes the dropped event: three
    // seen, two delivered.
    seen.push_back(e.index());
    return std::holds_alternative<CursorLeft>(e);  // drop this kind
  });
  loop_->Inject(CursorMoved{1, 1, 2});
  loop_->Inject(CursorLeft{1});
  loop_->Inject(Focused{1, true});
  const auto events = Drain();
  ASSERT_EQ(seen.size(), 3u);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<CursorMoved>(events[0]));
  EXPECT_TRUE(std::holds_alternative<Focused>(events[1]));
}

TEST_F(WindowTest, RunLoopResumesOnceThenDispatchesBeforeEachAboutToWait) {
  class Recorder : public LoopHandler {
   public:
    void Resumed(EventLoop& loop) override { log.push_back("resumed"); }
    void OnEvent(EventLoop& loop, const Event& e) override {
      log.push_back(std::holds_alternative<CloseRequested>(e) ? "close" : "event");
      if (std::holds_alternative<CloseRequested>(e)) loop.Exit();
    }
    void AboutToWait(EventLoop& loop) override {
      log.push_back("wait");
      // Injecting in the second call rather than the first leaves one turn without events, which
      // shows up as two "wait" entries in a row. The next turn then dispatches both events, and
      // the close request ends the loop before a third "wait".
      if (++iterations == 2) {
        auto* fake = static_cast<FakeEventLoop*>(&loop);
        fake->Inject(CursorMoved{1, 0, 0});
        fake->Inject(CloseRequested{1});
      }
    }
    std::vector<std::string> log;
    int iterations = 0;
  } handler;
  // Queued before the loop runs, yet it must be logged after "resumed".
  loop_->Inject(Focused{1, true});
  RunLoop(*loop_, handler);
  // No AboutToWait once an event asked to exit.
  EXPECT_EQ(handler.log,
            (std::vector<std::string>{"resumed", "event", "wait", "wait", "event", "close"}));
}

TEST_F(WindowTest, WakesFromOtherThreadsFoldUntilDelivered) {
  {
    // The jthreads join at the end of this block, so all 400 wakes are made before Drain. A wake
    // arriving after the drain would otherwise count as a second event.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([proxy = loop_->Proxy()] {
        for (int n = 0; n < 100; ++n) proxy.Wake();
      });
    }
  }
  auto events = Drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<UserWake>(events[0]));
  // A wake after the delivery is a new event.
  loop_->Proxy().Wake();
  events = Drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<UserWake>(events[0]));
}

TEST_F(WindowTest, WakeAfterTheLoopEndedHasNoEffect) {
  LoopProxy proxy = loop_->Proxy();
  // The proxy now outlives its loop, as one held by a worker thread can.
  loop_.reset();
  proxy.Wake();  // must neither crash nor touch the freed loop
  // A default-constructed proxy never had a loop, and waking it must be harmless too.
  LoopProxy empty;
  empty.Wake();
}

TEST_F(WindowTest, RedrawRequestsFoldUntilDelivered) {
  auto window = loop_->CreateWindow(Desc()).value();
  window->RequestRedraw();
  window->RequestRedraw();
  auto events = Drain();
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<RedrawRequested>(events[0]));
  EXPECT_EQ(std::get<RedrawRequested>(events[0]).window, window->id());
  // The drain delivered the folded request, so this one must queue again; a pending mark that was
  // never cleared would leave the queue empty.
  window->RequestRedraw();
  EXPECT_EQ(Drain().size(), 1u);
}

TEST_F(WindowTest, CloseRequestsFoldUntilDelivered) {
  auto window = loop_->CreateWindow(Desc()).value();
  window->RequestClose();
  window->RequestClose();
  auto events = Drain();
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<CloseRequested>(events[0]));
  EXPECT_EQ(std::get<CloseRequested>(events[0]).window, window->id());
  // As with redraws, delivery has to end the folding, or a window could be asked to close only
  // once.
  window->RequestClose();
  EXPECT_EQ(Drain().size(), 1u);
}

// The loop's thread reaches its open windows; another thread reaches none of them, and a window
// that was closed is not asked.
TEST_F(WindowTest, ThreadCloseRequestsReachOnlyTheCallingThreadsOpenWindows) {
  auto first = loop_->CreateWindow(Desc()).value();
  auto second = loop_->CreateWindow(Desc()).value();
  {
    // Made on the test's own thread, so only the window's destruction keeps it out of the count
    // below. The window is declared after its loop and therefore goes first.
    auto other_loop = FakeEventLoop::Create().value();
    auto closed = other_loop->CreateWindow(Desc()).value();
  }  // that window and its loop are gone

  // Starts at a value the call cannot give here, so the 0 checked below must have been written by
  // the thread.
  size_t from_other = 99;
  std::jthread([&] { from_other = RequestCloseOfThreadWindows(); }).join();
  EXPECT_EQ(from_other, 0u);
  EXPECT_TRUE(Drain().empty());

  // Two, not three: the window closed above is no longer counted, while both open ones are.
  EXPECT_EQ(RequestCloseOfThreadWindows(), 2u);
  std::vector<WindowId> closed;
  for (const Event& event : Drain()) {
    ASSERT_TRUE(std::holds_alternative<CloseRequested>(event));
    closed.push_back(std::get<CloseRequested>(event).window);
  }
  // Requests arrive in the order the windows were created.
  EXPECT_EQ(closed, (std::vector<WindowId>{first->id(), second->id()}));
  // Still one request, so the other thread's call did not reach the window even without queuing an
  // event.
  EXPECT_EQ(static_cast<FakeWindow&>(*first).close_requests(), 1);
}

TEST_F(WindowTest, FakeFullscreenTakesTheMonitorAndRestoresTheWindowedGeometry) {
  auto window = loop_->CreateWindow(Desc()).value();
  auto& fake = *loop_->windows().front();
  // This position must survive two fullscreen changes in a row. If the second change saved the
  // geometry again, the way back would lead to the second monitor's 1920,0 instead of 50,60.
  window->SetOuterPosition({50, 60});
  ASSERT_TRUE(window->SetFullscreen({FullscreenKind::kBorderless, 1, {}}).ok());
  EXPECT_EQ(window->ClientSize(), (Size{1280, 1024}));
  EXPECT_EQ(window->OuterPosition(), (Point{1920, 0}));
  // The client takes the size of the mode, 1280 x 720, not that of the monitor, 1920 x 1080.
  ASSERT_TRUE(window->SetFullscreen({FullscreenKind::kExclusive, 0, {1280, 720, 60000, 32}}).ok());
  EXPECT_EQ(window->ClientSize(), (Size{1280, 720}));
  ASSERT_TRUE(window->SetFullscreen({}).ok());
  EXPECT_EQ(window->ClientSize(), (Size{640, 480}));
  EXPECT_EQ(window->OuterPosition(), (Point{50, 60}));
  // The return to windowed counts as a change as well.
  EXPECT_EQ(fake.fullscreen_history().size(), 3u);
  std::vector<Size> resizes;
  for (const auto& e : Drain()) {
    // Other kinds of event are skipped, so the check covers just the sizes and their order.
    if (auto* r = std::get_if<Resized>(&e)) resizes.push_back(r->size);
  }
  EXPECT_EQ(resizes, (std::vector<Size>{{1280, 1024}, {1280, 720}, {640, 480}}));
}

}  // namespace
}  // namespace zplatform::window

// The real SDL window on an Xvfb that each test starts for itself. Input is injected with
// xdotool, as a user's would arrive. Xvfb has no window manager, so tests that need the window
// in front give it the focus themselves. Every wait is on a condition with a generous bound;
// nothing here asserts on timing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/wait/wait.h"
#include "platform/window/bootstrap.h"
#include "platform/window/sdl/sdl_event_loop.h"
#include "platform/window/testing/x11_probe.h"
#include "platform/window/testing/xvfb_server.h"

namespace zplatform::window {
namespace {

using namespace std::chrono_literals;
using testing::RunTool;
using testing::RunToolOutput;
using testing::XvfbServer;

constexpr auto kPatience = 30s;
constexpr Size kScreen{1280, 720};
constexpr Size kClient{640, 480};

// USB HID keyboard usages, the numbering of Key::scancode.
constexpr int32_t kUsageA = 4;
constexpr int32_t kUsageB = 5;
constexpr int32_t kUsageReturn = 40;
constexpr int32_t kUsageLeftShift = 225;

class SdlWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XvfbServer::Available()) GTEST_SKIP() << "Xvfb is not installed: no X11 window tests";
    auto server =
        XvfbServer::Start(static_cast<int>(kScreen.width), static_cast<int>(kScreen.height));
    ASSERT_TRUE(server.ok()) << server.error().Text();
    server_ = std::move(server).value();
    setenv("DISPLAY", server_->display().c_str(), 1);
    auto loop = CreateEventLoop(LoopOptions{});
    ASSERT_TRUE(loop.ok()) << loop.error().Text();
    loop_ = std::move(loop).value();
    waiter_.emplace(loop_.get(), &loop_->wake_event());
  }

  void TearDown() override {
    waiter_.reset();
    window_.reset();
    loop_.reset();
    server_.reset();
  }

  void Open(bool inactive = false, bool undecorated = false,
            std::optional<Point> position = std::nullopt) {
    WindowDesc desc;
    desc.title = "Quillane";
    desc.client_size = kClient;
    desc.inactive = inactive;
    desc.undecorated = undecorated;
    desc.position = position;
    auto window = loop_->CreateWindow(desc);
    ASSERT_TRUE(window.ok()) << window.error().Text();
    window_ = std::move(window).value();
    ASSERT_TRUE(PumpUntil([&] { return Viewable(); })) << "the window never appeared";
  }

  std::string Xid() const { return std::to_string(window_->Native().x11_window); }

  // Runs the loop the way the pump does (bounded waits, then every queued event) until `done`
  // holds, keeping the events. False when kPatience ran out.
  bool PumpUntil(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
      while (auto e = loop_->PollEvent()) events_.push_back(std::move(*e));
      if (done()) return true;
      if (std::chrono::steady_clock::now() > give_up) return false;
      waiter_->Wait({nullptr, std::nullopt, 50ms});
    }
  }

  template <typename T>
  std::vector<T> Seen() const {
    std::vector<T> out;
    for (const auto& e : events_) {
      if (auto* t = std::get_if<T>(&e)) out.push_back(*t);
    }
    return out;
  }

  // The server's view of the window, independent of what SDL believes.
  Rect XGeometry() const {
    return testing::XGeometry(window_->Native().x11_display, window_->Native().x11_window);
  }

  bool Viewable() const {
    return testing::XViewable(window_->Native().x11_display, window_->Native().x11_window);
  }

  void GiveFocus() {
    ASSERT_EQ(RunTool({"xdotool", "windowfocus", "--sync", Xid()}), 0);
    ASSERT_TRUE(PumpUntil([&] { return window_->IsInFront(); }));
  }

  std::unique_ptr<XvfbServer> server_;
  std::unique_ptr<EventLoop> loop_;
  std::optional<wait::Waiter> waiter_;
  std::shared_ptr<Window> window_;
  std::vector<Event> events_;
};

TEST_F(SdlWindowTest, OpensTitledWindowOfTheClientSize) {
  EXPECT_EQ(loop_->Kind(), "x11");
  Open();
  EXPECT_NE(window_->Native().x11_display, nullptr);
  EXPECT_NE(window_->Native().x11_window, 0u);
  EXPECT_EQ(window_->ClientSize(), kClient);
  EXPECT_EQ(XGeometry().size(), kClient);
  EXPECT_EQ(window_->FullscreenState(), FullscreenKind::kNone);
  EXPECT_EQ(window_->ScaleFactor(), 1.0);
  EXPECT_EQ(window_->CurrentMonitor(), MonitorId{0});

  auto name = RunToolOutput({"xdotool", "getwindowname", Xid()});
  ASSERT_TRUE(name.ok()) << name.error().Text();
  EXPECT_EQ(name.value(), "Quillane\n");
  window_->SetTitle("Quillane - level 2");
  ASSERT_TRUE(PumpUntil([] { return true; }));
  EXPECT_EQ(RunToolOutput({"xdotool", "getwindowname", Xid()}).value(), "Quillane - level 2\n");
}

TEST_F(SdlWindowTest, AnUndecoratedWindowShowsImagesAndKnowsTheCursor) {
  Open(false, true, Point{100, 50});
  EXPECT_EQ(XGeometry(), (Rect{100, 50, kClient.width, kClient.height}));
  EXPECT_EQ(window_->OuterSize(), kClient);
  const uint8_t pixel[4] = {0x0b, 0x0c, 0x0d, 0xff};
  EXPECT_TRUE(window_->ShowImage(1, 1, pixel));
  // Bytes that do not match the size are refused before SDL sees them.
  EXPECT_FALSE(window_->ShowImage(2, 1, pixel));
  // Still the same X window.
  ASSERT_TRUE(PumpUntil([] { return true; }));
  EXPECT_TRUE(Viewable());

  ASSERT_EQ(RunTool({"xdotool", "mousemove", "300", "200"}), 0);
  EXPECT_EQ(loop_->CursorPosition(), (Point{300, 200}));
  EXPECT_EQ(loop_->Monitors().front().scale, 1.0);
  // Without a window manager nobody takes the move: the window stays.
  window_->StartMoveAtPointer();
  ASSERT_TRUE(PumpUntil([] { return true; }));
  EXPECT_EQ(XGeometry(), (Rect{100, 50, kClient.width, kClient.height}));
}

TEST_F(SdlWindowTest, ListsTheMonitorAndItsModes) {
  const auto monitors = loop_->Monitors();
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_TRUE(monitors[0].primary);
  EXPECT_FALSE(monitors[0].name.empty());
  EXPECT_EQ(monitors[0].bounds, (Rect{0, 0, kScreen.width, kScreen.height}));
  EXPECT_EQ(monitors[0].work_area, monitors[0].bounds);

  const auto modes = loop_->DisplayModes(0);
  ASSERT_FALSE(modes.empty());
  // Xvfb offers its one screen size; it has no timings, so no refresh rate.
  for (const auto& mode : modes) {
    EXPECT_EQ(mode.width, kScreen.width);
    EXPECT_EQ(mode.height, kScreen.height);
    EXPECT_EQ(mode.bit_depth, 24u);
    EXPECT_EQ(mode.refresh_millihertz, 0u);
  }
  EXPECT_TRUE(loop_->DisplayModes(7).empty());
}

TEST_F(SdlWindowTest, BorderlessAndExclusiveFullscreenCoverTheMonitorAndReturn) {
  Open();
  const Rect windowed = XGeometry();
  const Rect monitor{0, 0, kScreen.width, kScreen.height};
  const DisplayMode desktop = loop_->DisplayModes(0).front();

  struct Step {
    const char* name;
    Fullscreen target;
    FullscreenKind state;
  };
  const Step steps[] = {
      {"borderless", {FullscreenKind::kBorderless, 0, {}}, FullscreenKind::kBorderless},
      {"back to windowed", {}, FullscreenKind::kNone},
      {"exclusive at the desktop size",
       {FullscreenKind::kExclusive, 0, desktop},
       FullscreenKind::kExclusive},
      {"borderless from exclusive",
       {FullscreenKind::kBorderless, 0, {}},
       FullscreenKind::kBorderless},
      {"windowed again", {}, FullscreenKind::kNone},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(window_->SetFullscreen(step.target).ok());
    EXPECT_EQ(window_->FullscreenState(), step.state);
    const Rect want = step.state == FullscreenKind::kNone ? windowed : monitor;
    EXPECT_TRUE(PumpUntil([&] {
      return XGeometry() == want && window_->ClientSize() == want.size();
    })) << "geometry "
        << XGeometry().width << "x" << XGeometry().height;
  }
  // Each switch reported its new client size.
  std::vector<Size> sizes;
  for (const auto& r : Seen<Resized>()) {
    if (sizes.empty() || !(sizes.back() == r.size)) sizes.push_back(r.size);
  }
  EXPECT_EQ(sizes, (std::vector<Size>{kScreen, kClient, kScreen, kClient}));

  // A mode the monitor does not offer is refused before anything changes.
  const auto refused = window_->SetFullscreen({FullscreenKind::kExclusive, 0, {800, 600, 0, 24}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, zb::ErrorKind::kInvalidInput);
  EXPECT_EQ(window_->FullscreenState(), FullscreenKind::kNone);
}

TEST_F(SdlWindowTest, MovesAndResizesWhileWindowed) {
  Open();
  window_->SetOuterPosition({30, 40});
  window_->RequestClientSize({500, 300});
  EXPECT_TRUE(PumpUntil([&] { return XGeometry() == Rect{30, 40, 500, 300}; }));
  EXPECT_TRUE(PumpUntil([&] { return window_->ClientSize() == Size{500, 300}; }));
  EXPECT_EQ(window_->OuterPosition(), (Point{30, 40}));
  // No window manager, so no frame.
  EXPECT_EQ(window_->OuterSize(), (Size{500, 300}));
}

TEST_F(SdlWindowTest, InactiveWindowIsNotInFrontUntilItGetsTheFocus) {
  Open(/*inactive=*/true);
  // A few rounds of events: an activation, had there been one, would show by now.
  for (int i = 0; i < 5; ++i) PumpUntil([] { return true; });
  EXPECT_FALSE(window_->IsInFront());
  EXPECT_TRUE(Seen<Focused>().empty());
  GiveFocus();
  EXPECT_TRUE(PumpUntil([&] {
    const auto focus = Seen<Focused>();
    return !focus.empty() && focus.back().focused;
  }));
}

TEST_F(SdlWindowTest, KeysAndMouseArriveAsEvents) {
  Open();
  GiveFocus();
  ASSERT_EQ(RunTool({"xdotool", "key", "--window", Xid(), "a", "shift+b", "Return"}), 0);
  ASSERT_EQ(RunTool({"xdotool", "mousemove", "--window", Xid(), "100", "50"}), 0);
  ASSERT_EQ(RunTool({"xdotool", "click", "1", "click", "3", "click", "4"}), 0);

  auto keys = [&] { return Seen<Key>(); };
  ASSERT_TRUE(PumpUntil([&] {
    const auto k = keys();
    return !Seen<Wheel>().empty() && k.size() >= 8;
  })) << "keys seen: "
      << keys().size();

  // Presses in order, each with the text it typed.
  std::vector<Key> presses;
  for (const auto& k : keys()) {
    if (k.pressed) presses.push_back(k);
  }
  ASSERT_EQ(presses.size(), 4u);
  EXPECT_EQ(presses[0].scancode, kUsageA);
  EXPECT_EQ(presses[0].keycode, 'a');
  EXPECT_EQ(presses[0].text, "a");
  EXPECT_EQ(presses[1].scancode, kUsageLeftShift);
  EXPECT_EQ(presses[2].scancode, kUsageB);
  EXPECT_EQ(presses[2].text, "B");
  EXPECT_NE(presses[2].modifiers & kModShift, 0);
  EXPECT_EQ(presses[3].scancode, kUsageReturn);
  EXPECT_EQ(presses[3].keycode, '\r');
  for (const auto& k : keys()) {
    EXPECT_EQ(k.window, window_->id());
    EXPECT_FALSE(k.repeat);
    if (!k.pressed) {
      EXPECT_TRUE(k.text.empty());
    }
  }

  const auto moves = Seen<CursorMoved>();
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(moves.back().x, 100);
  EXPECT_EQ(moves.back().y, 50);

  std::vector<std::pair<MouseButton, bool>> buttons;
  for (const auto& b : Seen<MouseInput>()) buttons.emplace_back(b.button, b.pressed);
  EXPECT_EQ(buttons, (std::vector<std::pair<MouseButton, bool>>{{MouseButton::kLeft, true},
                                                                {MouseButton::kLeft, false},
                                                                {MouseButton::kRight, true},
                                                                {MouseButton::kRight, false}}));
  // Button 4 is the wheel turned away from the user: one line up.
  ASSERT_EQ(Seen<Wheel>().size(), 1u);
  EXPECT_EQ(Seen<Wheel>()[0].lines_y, 1.0);
}

TEST_F(SdlWindowTest, PointerLockTurnsMotionIntoRawMotion) {
  Open();
  GiveFocus();
  ASSERT_EQ(RunTool({"xdotool", "mousemove", "--window", Xid(), "200", "200"}), 0);
  ASSERT_TRUE(PumpUntil([&] { return !Seen<CursorMoved>().empty(); }));

  EXPECT_TRUE(window_->SetCursorGrab(true));
  window_->SetCursorVisible(false);
  ASSERT_TRUE(window_->SetRelativeMotion(true));
  events_.clear();
  ASSERT_EQ(RunTool({"xdotool", "mousemove_relative", "--", "15", "-7"}), 0);
  auto total = [&] {
    std::pair<double, double> sum{0, 0};
    for (const auto& m : Seen<RawMotion>()) {
      sum.first += m.dx;
      sum.second += m.dy;
    }
    return sum;
  };
  EXPECT_TRUE(PumpUntil([&] {
    return total() == std::pair<double, double>{15, -7};
  })) << "raw motion "
      << total().first << "," << total().second;
  EXPECT_TRUE(Seen<CursorMoved>().empty());

  EXPECT_TRUE(window_->SetRelativeMotion(false));
  window_->SetCursorVisible(true);
  EXPECT_TRUE(window_->SetCursorGrab(false));
}

TEST_F(SdlWindowTest, WindowManagerCloseMessageIsACloseRequest) {
  Open();
  ASSERT_TRUE(testing::SendDeleteWindow(server_->display(), window_->Native().x11_window));
  ASSERT_TRUE(PumpUntil([&] { return !Seen<CloseRequested>().empty(); }));
  EXPECT_EQ(Seen<CloseRequested>()[0].window, window_->id());
}

TEST_F(SdlWindowTest, CloseRequestsFoldIntoOneCloseRequest) {
  Open();
  for (int i = 0; i < 5; ++i) PumpUntil([] { return true; });
  events_.clear();
  window_->RequestClose();
  window_->RequestClose();
  EXPECT_EQ(waiter_->Wait({nullptr, std::nullopt, kPatience}), wait::WaitEnd::kInput);
  ASSERT_TRUE(PumpUntil([&] { return !Seen<CloseRequested>().empty(); }));
  for (int i = 0; i < 3; ++i) PumpUntil([] { return true; });
  ASSERT_EQ(Seen<CloseRequested>().size(), 1u);
  EXPECT_EQ(Seen<CloseRequested>()[0].window, window_->id());
  // Asking through the thread's windows reaches the same window again once the first was
  // delivered.
  EXPECT_EQ(RequestCloseOfThreadWindows(), 1u);
  EXPECT_TRUE(PumpUntil([&] { return Seen<CloseRequested>().size() == 2; }));
}

// The waits below have a bound far beyond anything the test needs: one that ends by reaching it
// means the wait missed what should have ended it.
TEST_F(SdlWindowTest, WakeFromAnotherThreadEndsTheWait) {
  Open();
  for (int i = 0; i < 5; ++i) PumpUntil([] { return true; });
  std::jthread waker([proxy = loop_->Proxy()] {
    std::this_thread::sleep_for(50ms);
    proxy.Wake();
  });
  bool woken = false;
  while (!woken) {
    const wait::WaitEnd end = waiter_->Wait({nullptr, std::nullopt, kPatience});
    ASSERT_NE(end, wait::WaitEnd::kTimeout);
    while (auto e = loop_->PollEvent()) woken |= std::holds_alternative<UserWake>(*e);
    if (woken) {
      EXPECT_EQ(end, wait::WaitEnd::kWake);
    }
  }
}

// The instant between a wake's SDL event and its signal, held by taking the signal back: the
// queued event is not input. No window, so no X event can end the wait instead.
TEST_F(SdlWindowTest, AWakeBetweenItsEventAndItsSignalIsNotInput) {
  while (loop_->PollEvent()) {
  }
  loop_->Proxy().Wake();
  ASSERT_TRUE(loop_->wake_event().Drain());
  EXPECT_EQ(waiter_->Wait({nullptr, std::nullopt, 0ms}), wait::WaitEnd::kTimeout);
  loop_->wake_event().Signal();
  EXPECT_EQ(waiter_->Wait({nullptr, std::nullopt, kPatience}), wait::WaitEnd::kWake);
  auto event = loop_->PollEvent();
  ASSERT_TRUE(event.has_value());
  EXPECT_TRUE(std::holds_alternative<UserWake>(*event));
}

TEST_F(SdlWindowTest, X11InputEndsTheWait) {
  Open();
  GiveFocus();
  // Events are pumped only after a wait has ended, so the key must be seen by the wait itself
  // (on the X connection, or in what Xlib has read from it), not by a poll in between.
  std::jthread typist([xid = Xid()] {
    std::this_thread::sleep_for(50ms);
    RunTool({"xdotool", "key", "--window", xid, "x"});
  });
  bool key_seen = false;
  while (!key_seen) {
    ASSERT_EQ(waiter_->Wait({nullptr, std::nullopt, kPatience}), wait::WaitEnd::kInput);
    while (auto e = loop_->PollEvent()) key_seen |= std::holds_alternative<Key>(*e);
  }
}

TEST_F(SdlWindowTest, RedrawRequestsFoldIntoOneEvent) {
  Open();
  // Let the exposures of the first mapping pass.
  for (int i = 0; i < 5; ++i) PumpUntil([] { return true; });
  events_.clear();
  window_->RequestRedraw();
  window_->RequestRedraw();
  EXPECT_EQ(waiter_->Wait({nullptr, std::nullopt, kPatience}), wait::WaitEnd::kInput);
  ASSERT_TRUE(PumpUntil([&] { return !Seen<RedrawRequested>().empty(); }));
  for (int i = 0; i < 3; ++i) PumpUntil([] { return true; });
  ASSERT_EQ(Seen<RedrawRequested>().size(), 1u);
  EXPECT_EQ(Seen<RedrawRequested>()[0].window, window_->id());
  window_->RequestRedraw();
  EXPECT_TRUE(PumpUntil([&] { return Seen<RedrawRequested>().size() == 2; }));
}

}  // namespace
}  // namespace zplatform::window

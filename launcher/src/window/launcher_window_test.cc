/*
 * Checks the launcher window against a fake event loop, a fake window and a fake page view, and
 * PageInput on its own. The fixture's Make builds the window and hangs the fake page on the view;
 * Deliver then queues events and runs one turn, after which a test reads the fakes' recorded calls
 * or the view's outcome. Make has to run before anything else, since it fills the pointers the
 * tests use. The two timer tests call Turn themselves and depend on real time.
 */
#include "launcher/src/window/launcher_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "launcher/src/window/messages.h"
#include "launcher/src/window/page_input.h"
#include "platform/browser/fake/fake_web_view.h"
#include "platform/window/fake/fake_event_loop.h"
#include "platform/window/fake/fake_window.h"

namespace launcher {
namespace {

namespace zw = zplatform::window;
namespace zbr = zplatform::browser;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A launcher window on the fake kind with a fake page view; the test injects window events.
class LauncherWindowTest : public ::testing::Test {
 protected:
  // The monitors and cursor are set before Create, because placement reads them there and not
  // again. An empty list leaves the fake loop's own screens in place.
  void Make(bool background = false, std::vector<zw::MonitorInfo> monitors = {},
            std::optional<zw::Point> cursor = std::nullopt) {
    auto loop = zw::FakeEventLoop::Create();
    ASSERT_TRUE(loop.ok());
    // Taken before the loop is moved into the window, which owns it from then on; loop_ is valid
    // as long as window_ is.
    loop_ = loop->get();
    if (!monitors.empty()) {
      std::vector<std::vector<zw::DisplayMode>> modes(monitors.size());
      loop_->fake_screens().Set(monitors, modes);
    }
    loop_->set_cursor_position(cursor);
    auto made = LauncherWindow::Create(std::move(loop).value(), background);
    ASSERT_TRUE(made.ok()) << made.error().Text();
    window_ = std::move(made).value();
    fake_ = loop_->windows().front();
    auto page = std::make_unique<zbr::FakeWebView>();
    // The view owns the page and this pointer only watches it, so Calls must not be used once a
    // test has reset the view's webview.
    page_ = page.get();
    view_->webview = std::move(page);
  }

  // Hands the injected events to the window (a wake makes the turn return at once).
  void Deliver(std::vector<zw::Event> events) {
    // Everything is queued before the wake, so the single turn finds all the events in the order
    // given.
    for (auto& e : events) loop_->Inject(std::move(e));
    window_->Waker()();
    window_->Turn(*view_);
  }

  // The page's recorded calls that begin with the prefix, in call order, so a test can look at one
  // kind and ignore the rest.
  std::vector<std::string> Calls(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const std::string& call : page_->calls()) {
      if (call.rfind(prefix, 0) == 0) out.push_back(call);
    }
    return out;
  }

  std::shared_ptr<LauncherView> view_ = std::make_shared<LauncherView>(LauncherSettings{},
                                                                       LauncherServices{});
  zw::FakeEventLoop* loop_ = nullptr;
  std::unique_ptr<LauncherWindow> window_;
  std::shared_ptr<zw::FakeWindow> fake_;
  zbr::FakeWebView* page_ = nullptr;
};

TEST_F(LauncherWindowTest, OpensUndecoratedAndTitledOnTheMonitorUnderTheCursorWithItsBackground) {
  zw::MonitorInfo primary{0, "primary", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true};
  zw::MonitorInfo left{1, "left", {-2560, 0, 2560, 1440}, {-2560, 0, 2560, 1400}, false, 1.5};
  Make(false, {primary, left}, zw::Point{-100, 500});
  EXPECT_TRUE(fake_->undecorated());
  EXPECT_FALSE(fake_->inactive_start());
  EXPECT_EQ(fake_->title(), msg::kWindowTitle);
  EXPECT_EQ(fake_->ClientSize(), (zw::Size{1920, 1080}));
  // The cursor at x -100 lies on the left monitor. At scale 1.5 the window is 1920x1080, centred
  // in the 2560x1400 work area: -2560 + (2560 - 1920) / 2 = -2240 across and (1400 - 1080) / 2 =
  // 160 down.
  EXPECT_EQ(fake_->OuterPosition(), (zw::Point{-2240, 160}));
  ASSERT_EQ(fake_->images_shown(), 1);
  EXPECT_EQ(fake_->last_image_first_pixel(), 0x0b0c0dffu);
}

TEST_F(LauncherWindowTest, WithoutACursorPositionTheWindowGoesOnTheMonitorAtTheOrigin) {
  Make();
  EXPECT_EQ(fake_->ClientSize(), (zw::Size{1280, 720}));
  // This is where a 1280x720 window sits when centred in 1920x1080: 640 / 2 = 320 and 360 / 2 =
  // 180.
  EXPECT_EQ(fake_->OuterPosition(), (zw::Point{320, 180}));
}

TEST_F(LauncherWindowTest, ABackgroundRunOpensInactive) {
  Make(true);
  EXPECT_TRUE(fake_->inactive_start());
  EXPECT_FALSE(fake_->IsInFront());
}

TEST_F(LauncherWindowTest, CloseRecordsClosedOnceAndLeavesTheWindow) {
  Make();
  Deliver({zw::CloseRequested{fake_->id()}});
  EXPECT_TRUE(view_->outcome.recorded());
  // The first outcome wins: a later Record returns false, and Take below still yields Closed.
  EXPECT_FALSE(view_->outcome.Record(Play{}));
  auto outcome = view_->outcome.Take();
  ASSERT_TRUE(outcome.ok());
  EXPECT_TRUE(std::holds_alternative<Closed>(*outcome));
  EXPECT_FALSE(fake_->IsMinimized());
}

TEST_F(LauncherWindowTest, ResizeSizesTheViewInCssPixelsUnlessMinimised) {
  zw::MonitorInfo scaled{0, "scaled", {0, 0, 2560, 1440}, {0, 0, 2560, 1400}, true, 1.5};
  Make(false, {scaled});
  ASSERT_EQ(fake_->ClientSize(), (zw::Size{1920, 1080}));
  Deliver({zw::Resized{fake_->id(), {1920, 1080}}});
  // The client area of 1920x1080 device pixels divided by 1.5 is 1280x720 CSS pixels.
  EXPECT_THAT(Calls("bounds"), ElementsAre("bounds 1280x720@1.500000"));

  fake_->set_minimized(true);
  Deliver({zw::Resized{fake_->id(), {0, 0}}});
  // Still the one entry from before: a minimised window's resize does not reach the page.
  EXPECT_THAT(Calls("bounds"), ElementsAre("bounds 1280x720@1.500000"));
}

TEST_F(LauncherWindowTest, FocusGainedMovesTheKeyboardIntoThePage) {
  Make();
  Deliver({zw::Focused{fake_->id(), false}, zw::Focused{fake_->id(), true}});
  // Losing focus sends nothing to the page, so two events leave one call.
  EXPECT_THAT(Calls("focus"), ElementsAre("focus in"));
}

TEST_F(LauncherWindowTest, KeysAndMouseReachThePageInCssPixels) {
  zw::MonitorInfo scaled{0, "scaled", {0, 0, 2560, 1440}, {0, 0, 2560, 1400}, true, 2.0};
  Make(false, {scaled});
  zw::Key press{fake_->id(), true, false, /*Backspace*/ 0x2a, 8, 0, ""};
  zw::Key release = press;
  release.pressed = false;
  Deliver({zw::CursorMoved{fake_->id(), 200, 100}, zw::MouseInput{fake_->id()}, press, release});
  // At scale 2.0 the point 200,100 becomes 100,50. The button event has no position of its own and
  // repeats the point of the last move.
  EXPECT_THAT(Calls("mouse"), ElementsAre("mouse 100.000000,50.000000",
                                          "mouse 100.000000,50.000000"));
  EXPECT_THAT(Calls("key"), ElementsAre("key down Backspace", "key up Backspace"));
}

TEST_F(LauncherWindowTest, EventsBeforeThePageExistsAreDroppedWithoutFault) {
  Make();
  view_->webview.reset();
  // Resize, focus, mouse and key events each meet the null view in a different branch of the
  // window's handling.
  Deliver({zw::Resized{fake_->id(), {800, 600}}, zw::Focused{fake_->id(), true},
           zw::CursorMoved{fake_->id(), 1, 1},
           zw::Key{fake_->id(), true, false, 0x04, 'a', 0, "a"}});
  EXPECT_FALSE(view_->outcome.recorded());
}

TEST_F(LauncherWindowTest, TheTimerTicksUntilAnOutcomeIsRecorded) {
  Make();
  int ticks = 0;
  window_->SetTick([&] { ++ticks; });
  // The timer's period is real time: turn until it has come once.
  const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ticks == 0 && std::chrono::steady_clock::now() < patience) window_->Turn(*view_);
  // Exactly one holds because a turn runs the tick at most once and the loop stops as soon as the
  // count changes.
  ASSERT_EQ(ticks, 1);

  view_->outcome.Record(Closed{});
  const auto past_a_period =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * kTimerPeriodMs);
  while (std::chrono::steady_clock::now() < past_a_period) window_->Turn(*view_);
  // Three periods have gone by, so the turns came back on their deadlines, yet the recorded
  // outcome kept the tick from running.
  EXPECT_EQ(ticks, 1);
}

TEST_F(LauncherWindowTest, AFaultOnTheTimerIsTheWindowProceduresPanic) {
  Make();
  window_->SetTick([] { throw std::runtime_error("tick"); });
  const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!view_->outcome.recorded() && std::chrono::steady_clock::now() < patience) {
    window_->Turn(*view_);
  }
  auto outcome = view_->outcome.Take();
  ASSERT_FALSE(outcome.ok());
  // The recorded text is the fixed message; the "tick" text of the thrown error does not appear in
  // it.
  EXPECT_EQ(outcome.error().message, msg::kPanicInWindowProcedure);
}

TEST_F(LauncherWindowTest, TheWindowControlReachesTheWindow) {
  Make();
  LauncherWindowControl& control = *window_;
  control.SetTitle("Launcher page");
  control.Minimize();
  control.StartMove();
  EXPECT_EQ(fake_->title(), "Launcher page");
  EXPECT_EQ(fake_->minimize_calls(), 1);
  EXPECT_EQ(fake_->moves_started(), 1);
}

TEST_F(LauncherWindowTest, ANewestFrameReplacesTheBackground) {
  Make();
  zbr::Frame frame{2, 1, {1, 2, 3, 255, 4, 5, 6, 255}};
  window_->ShowFrame(frame);
  // The background painted by Create was the first image, so this frame is the second.
  EXPECT_EQ(fake_->images_shown(), 2);
  EXPECT_EQ(fake_->last_image_size(), (zw::Size{2, 1}));
  EXPECT_EQ(fake_->last_image_first_pixel(), 0x010203ffu);
  // A frame whose bytes do not match its size is not shown.
  window_->ShowFrame(zbr::Frame{2, 2, {1, 2, 3, 4}});
  EXPECT_EQ(fake_->images_shown(), 2);
}

TEST(PageInputTest, KeysCarryTheirNamesVirtualKeysAndThePressText) {
  PageInput input(1.0);
  zw::Key a{1, true, false, /*KeyA*/ 0x04, 'a', zw::kModShift, "A"};
  const zbr::KeyInput down = input.Key(a);
  EXPECT_EQ(down.code, "KeyA");
  EXPECT_EQ(down.key, "A");
  EXPECT_EQ(down.text, "A");
  EXPECT_EQ(down.windows_virtual_key_code, 0x41);
  EXPECT_EQ(down.modifiers, zbr::kModifierShift);
  a.pressed = false;
  // With the event's own text gone, the "A" expected below can come only from what the input kept
  // at the press.
  a.text.clear();
  const zbr::KeyInput up = input.Key(a);
  // The release is named by what its press typed, and types nothing itself.
  EXPECT_FALSE(up.down);
  EXPECT_EQ(up.key, "A");
  EXPECT_EQ(up.text, "");

  const zbr::KeyInput backspace = input.Key(zw::Key{1, true, false, 0x2a, 8, zw::kModCtrl, ""});
  EXPECT_EQ(backspace.key, "Backspace");
  EXPECT_EQ(backspace.windows_virtual_key_code, 0x08);
  EXPECT_EQ(backspace.modifiers, zbr::kModifierCtrl);
}

TEST(PageInputTest, MouseButtonsAndWheelComeAtTheLastCursorPoint) {
  PageInput input(2.0);
  ASSERT_TRUE(input.Mouse(zw::CursorMoved{1, 300, 120}).has_value());
  const auto down = input.Mouse(zw::MouseInput{1, zw::MouseButton::kRight, true});
  ASSERT_TRUE(down.has_value());
  EXPECT_EQ(down->action, zbr::MouseAction::kDown);
  EXPECT_EQ(down->button, zbr::MouseButton::kRight);
  // 300 and 120 device pixels at scale 2.0 are 150 and 60, kept from the move above.
  EXPECT_DOUBLE_EQ(down->x, 150);
  EXPECT_DOUBLE_EQ(down->y, 60);
  const auto wheel = input.Mouse(zw::Wheel{1, 1.0});
  ASSERT_TRUE(wheel.has_value());
  // Turned away from the user: the page scrolls up.
  EXPECT_LT(wheel->delta_y, 0);
  // The back button has no counterpart in the view's input, and a resize is no mouse event, so
  // both give nothing.
  EXPECT_FALSE(input.Mouse(zw::MouseInput{1, zw::MouseButton::kBack, true}).has_value());
  EXPECT_FALSE(input.Mouse(zw::Resized{1, {1, 1}}).has_value());
}

}  // namespace
}  // namespace launcher

// The kind a run gets without a display, reached the way the host reaches it: through the
// start-up selection with DISPLAY unset.
#include "platform/window/headless/headless_event_loop.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/wait/wait.h"
#include "platform/window/bootstrap.h"
#include "platform/window/headless/headless_window.h"

namespace zplatform::window {
namespace {

using namespace std::chrono_literals;

// Sets or clears DISPLAY for one test and puts the old value back.
class ScopedDisplay {
 public:
  explicit ScopedDisplay(const char* value) {
    // Copied into a string, because the pointer from getenv may not survive the setenv or unsetenv
    // below.
    if (const char* old = getenv("DISPLAY")) old_ = old;
    if (value != nullptr) {
      setenv("DISPLAY", value, 1);
    } else {
      unsetenv("DISPLAY");
    }
  }
  ~ScopedDisplay() {
    if (old_) {
      setenv("DISPLAY", old_->c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
  }

 private:
  // Empty when DISPLAY was unset, so the destructor can tell that from a DISPLAY set to an empty
  // string.
  std::optional<std::string> old_;
};

class HeadlessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loop = CreateEventLoop(LoopOptions{Size{800, 600}});
    ASSERT_TRUE(loop.ok()) << loop.error().Text();
    loop_ = std::move(loop).value();
    WindowDesc desc;
    desc.title = "Quillane";
    desc.client_size = {800, 600};
    auto window = loop_->CreateWindow(desc);
    ASSERT_TRUE(window.ok()) << window.error().Text();
    window_ = std::move(window).value();
  }

  // Declared first, so DISPLAY is cleared before SetUp selects a loop and is put back only after
  // the window and the loop are destroyed.
  ScopedDisplay no_display_{nullptr};
  std::unique_ptr<EventLoop> loop_;
  std::shared_ptr<Window> window_;
};

TEST_F(HeadlessTest, SelectedWithoutADisplay) {
  EXPECT_FALSE(HasDisplay());
  EXPECT_EQ(loop_->Kind(), "headless");
  // A DISPLAY that is set but empty counts as no display too.
  ScopedDisplay empty("");
  EXPECT_FALSE(HasDisplay());
}

TEST_F(HeadlessTest, OneMonitorOfTheRequestedSize) {
  const auto monitors = loop_->Monitors();
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_TRUE(monitors[0].primary);
  EXPECT_EQ(monitors[0].bounds, (Rect{0, 0, 800, 600}));
  EXPECT_EQ(monitors[0].work_area, monitors[0].bounds);
  const auto modes = loop_->DisplayModes(0);
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_EQ(modes[0].width, 800u);
  EXPECT_EQ(modes[0].height, 600u);
  // Monitor 0 is the only one, so id 1 is unknown and gets an empty list.
  EXPECT_TRUE(loop_->DisplayModes(1).empty());
}

TEST_F(HeadlessTest, AlwaysInFrontNeverMinimisedNoNativeWindow) {
  EXPECT_EQ(window_->ClientSize(), (Size{800, 600}));
  EXPECT_TRUE(window_->IsInFront());
  // Minimize is a no-op here, so both queries must answer as they did before it.
  window_->Minimize();
  EXPECT_FALSE(window_->IsMinimized());
  EXPECT_TRUE(window_->IsInFront());
  EXPECT_EQ(window_->Native().x11_display, nullptr);
  EXPECT_EQ(window_->Native().x11_window, 0u);
  // No pointer to lock.
  EXPECT_FALSE(window_->SetCursorGrab(true));
  EXPECT_FALSE(window_->SetRelativeMotion(true));
  EXPECT_FALSE(loop_->InputPending());
  EXPECT_FALSE(loop_->PollEvent().has_value());
}

TEST_F(HeadlessTest, ModeRequestsAreRecordedButChangeNothingOnScreen) {
  // This is 800x600 at rate 0 with 32 bits, the one mode offered, so the exclusive step below is
  // accepted while 640x480 at the end is refused.
  const DisplayMode desktop = loop_->DisplayModes(0).front();
  struct Step {
    Fullscreen target;
    FullscreenKind recorded;
  };
  // The steps run in order on the same window, so the last one also shows that leaving fullscreen
  // replaces the recorded exclusive kind.
  const Step steps[] = {
      {{FullscreenKind::kBorderless, 0, {}}, FullscreenKind::kBorderless},
      {{FullscreenKind::kExclusive, 0, desktop}, FullscreenKind::kExclusive},
      {{}, FullscreenKind::kNone},
  };
  for (const Step& step : steps) {
    ASSERT_TRUE(window_->SetFullscreen(step.target).ok());
    EXPECT_EQ(window_->FullscreenState(), step.recorded);
    EXPECT_EQ(window_->ClientSize(), (Size{800, 600}));
  }
  // Of these four requests only the size is dropped; position, maximised state and title are
  // stored and read back below.
  window_->RequestClientSize({320, 200});
  window_->SetOuterPosition({40, 30});
  window_->SetMaximized(true);
  window_->SetTitle("Other");
  EXPECT_EQ(window_->ClientSize(), (Size{800, 600}));
  EXPECT_EQ(window_->OuterPosition(), (Point{40, 30}));
  EXPECT_TRUE(window_->IsMaximized());
  EXPECT_EQ(static_cast<HeadlessWindow&>(*window_).title(), "Other");
  // Requests raise no window events.
  EXPECT_FALSE(loop_->PollEvent().has_value());
  // An unoffered mode is refused as on a real monitor.
  EXPECT_FALSE(window_->SetFullscreen({FullscreenKind::kExclusive, 0, {640, 480, 0, 32}}).ok());
}

TEST_F(HeadlessTest, WakeFromAnotherThreadEndsTheWaitAndArrivesAsUserWake) {
  wait::Waiter waiter(loop_.get(), &loop_->wake_event());
  std::jthread waker([proxy = loop_->Proxy()] {
    // The pause gives the test thread time to enter Wait before the wake comes.
    std::this_thread::sleep_for(20ms);
    proxy.Wake();
  });
  // The wake also queues a UserWake, but Pending does not count that as input, so the wait has to
  // end with kWake and not kInput.
  EXPECT_EQ(waiter.Wait({nullptr, std::nullopt, 60s}), wait::WaitEnd::kWake);
  auto event = loop_->PollEvent();
  ASSERT_TRUE(event.has_value());
  EXPECT_TRUE(std::holds_alternative<UserWake>(*event));
}

TEST_F(HeadlessTest, RedrawRequestEndsTheWaitAndArrivesOnce) {
  wait::Waiter waiter(loop_.get(), &loop_->wake_event());
  window_->RequestRedraw();
  // The window's id is still in redraw_pending from the first call, so this one posts nothing and
  // a single event is queued.
  window_->RequestRedraw();
  EXPECT_EQ(waiter.Wait({nullptr, std::nullopt, 60s}), wait::WaitEnd::kInput);
  auto event = loop_->PollEvent();
  ASSERT_TRUE(event.has_value());
  ASSERT_TRUE(std::holds_alternative<RedrawRequested>(*event));
  EXPECT_EQ(std::get<RedrawRequested>(*event).window, window_->id());
  EXPECT_FALSE(loop_->PollEvent().has_value());
  // The queue is empty by now and Pending drains its descriptor, so the wait runs out its 20 ms
  // instead of ending on the earlier signal.
  EXPECT_EQ(waiter.Wait({nullptr, std::nullopt, 20ms}), wait::WaitEnd::kTimeout);
}

// Headless windows count as open and visible: a close request of the thread reaches them.
TEST_F(HeadlessTest, CloseRequestEndsTheWaitAndArrivesOnce) {
  wait::Waiter waiter(loop_.get(), &loop_->wake_event());
  // The fixture's window is the one window reached, hence 1. Its close event is now queued, so the
  // explicit RequestClose that follows adds none.
  EXPECT_EQ(RequestCloseOfThreadWindows(), 1u);
  window_->RequestClose();
  EXPECT_EQ(waiter.Wait({nullptr, std::nullopt, 60s}), wait::WaitEnd::kInput);
  auto event = loop_->PollEvent();
  ASSERT_TRUE(event.has_value());
  ASSERT_TRUE(std::holds_alternative<CloseRequested>(*event));
  EXPECT_EQ(std::get<CloseRequested>(*event).window, window_->id());
  EXPECT_FALSE(loop_->PollEvent().has_value());
  // Polling removed the id from close_pending, so a later request is queued afresh.
  window_->RequestClose();
  event = loop_->PollEvent();
  ASSERT_TRUE(event.has_value());
  EXPECT_TRUE(std::holds_alternative<CloseRequested>(*event));
}

TEST(BootstrapTest, ADisplayThatCannotBeOpenedIsAnError) {
  // A display number no server uses; the run must not fall back to headless silently.
  ScopedDisplay bogus(":64999");
  auto loop = CreateEventLoop(LoopOptions{});
  ASSERT_FALSE(loop.ok());
  EXPECT_EQ(loop.error().kind, zb::ErrorKind::kUnavailable);
  // The message has to name the display that was tried, so that a user can see which setting
  // failed.
  EXPECT_NE(loop.error().message.find(":64999"), std::string::npos) << loop.error().message;
}

}  // namespace
}  // namespace zplatform::window

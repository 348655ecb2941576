/*
 * Builds page views with CreateScriptPageView on an 800 x 600 window from the fake event loop and
 * checks what comes back, so no real window is needed. The fixture makes the loop and window
 * before each test. One test follows a successful set-up and then repeats it with the same clock
 * holder; the other passes no window and checks the error text.
 */
#include "host/src/script/page_view_script.h"

#include <gtest/gtest.h>

#include "host/src/presentation/swapchain_messages.h"
#include "platform/window/fake/fake_event_loop.h"

namespace zantrel_host {
namespace {

class PageViewScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loop = zplatform::window::FakeEventLoop::Create();
    ASSERT_TRUE(loop.ok());
    loop_ = std::move(loop).value();
    zplatform::window::WindowDesc desc;
    desc.client_size = {800, 600};
    auto window = loop_->CreateWindow(desc);
    ASSERT_TRUE(window.ok());
    window_ = std::move(window).value();
  }

  // Members are destroyed in reverse order, so the fixture drops its window before the loop that
  // made it.
  std::unique_ptr<zplatform::window::FakeEventLoop> loop_;
  std::shared_ptr<zplatform::window::Window> window_;
};

TEST_F(PageViewScriptTest, BuildsTheCompositionTheSwapchainAndTheVblankClock) {
  Options options;
  options.present = "mailbox";
  // A latency of 0 is expected to come out as 1 in max_latency() below.
  options.latency = 0;
  ScriptPageView view;
  std::optional<presentation::VblankClock> vblank_clock;
  const zb::Status status =
      CreateScriptPageView(options, window_, 144.0, 800, 600, view, vblank_clock);
  ASSERT_TRUE(status.ok()) << status.error().Text();
  ASSERT_TRUE(view.composition_target);
  EXPECT_EQ(view.composition_target->window(), window_);
  EXPECT_EQ(view.composition_target->display_clock()->RefreshHz(), 144.0);
  ASSERT_TRUE(view.own_swapchain);
  EXPECT_EQ(view.own_swapchain->present_mode(), presentation::PresentMode::kMailbox);
  EXPECT_EQ(view.own_swapchain->max_latency(), 1u);
  EXPECT_EQ(view.own_swapchain->width(), 800u);
  EXPECT_EQ(view.own_swapchain->composition(), view.composition_target);
  EXPECT_EQ(view.own_swapchain->configured(), nullptr) << "nothing on the GPU before the canvas";
  // No web view layer content without a HUD page.
  EXPECT_FALSE(view.composition_target->webview_content());
  ASSERT_TRUE(vblank_clock.has_value());
  EXPECT_EQ(view.own_swapchain->vblank_cells(), vblank_clock->cells().get());

  // A second set-up keeps the process's one vblank clock.
  const auto* cells = vblank_clock->cells().get();
  // The second view is a fresh one, but vblank_clock already holds a clock, so its cells must keep
  // their address and reach the new swapchain too.
  ScriptPageView again;
  ASSERT_TRUE(CreateScriptPageView(options, window_, std::nullopt, 800, 600, again, vblank_clock).ok());
  EXPECT_EQ(vblank_clock->cells().get(), cells);
  EXPECT_EQ(again.own_swapchain->vblank_cells(), cells);
}

TEST_F(PageViewScriptTest, FailsWithClearTexts) {
  ScriptPageView view;
  std::optional<presentation::VblankClock> vblank_clock;
  zb::Status status = CreateScriptPageView(Options{}, nullptr, std::nullopt, 800, 600, view, vblank_clock);
  ASSERT_FALSE(status.ok());
  // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
  // rest of the text free.
  EXPECT_EQ(status.error().message.rfind("DirectComposition: ", 0), 0u) << status.error().message;
}

}  // namespace
}  // namespace zantrel_host

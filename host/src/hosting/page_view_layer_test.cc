// The page's frames reach the game window's composition: in a real X11 window (an Xvfb of the
// test's own, lavapipe) a frame fills the web view layer, wakes the loop and shows over black
// before any canvas; a window without a display composes nothing, so the page is never captured.
#include <gtest/gtest.h>

#include <memory>

#include "host/src/hosting/page_view.h"
#include "host/src/presentation/swapchain.h"
#include "host/src/window/app.h"
#include "platform/compose/composition_target.h"
#include "platform/present/testing/xvfb_gpu_window.h"
#include "platform/window/fake/fake_event_loop.h"

namespace zantrel_host {
namespace {

using zplatform::window::FakeEventLoop;

constexpr uint32_t kWidth = 200;
constexpr uint32_t kHeight = 100;

// The callbacks under test hold the composition only weakly, so a test keeps this alive for as
// long as it calls them.
struct Composed {
  std::shared_ptr<zcompose::CompositionTarget> composition;
  std::shared_ptr<presentation::OwnSwapchain> own_swapchain;
};

// The swapchain is built over the same composition that is returned, so what ComposePageLayer
// stores by way of the swapchain can be read back from `composition`.
Composed ComposedOver(std::shared_ptr<zplatform::window::Window> window) {
  auto composition = zcompose::CompositionTarget::Create(std::move(window), nullptr);
  EXPECT_TRUE(composition.ok());
  Composed out;
  out.composition = std::move(composition).value();
  out.own_swapchain = presentation::OwnSwapchain::New(
      out.composition, presentation::PresentMode::kFifo, 1, kWidth, kHeight);
  return out;
}

// The left half opaque red, the right half clear.
zplatform::browser::Frame HalfRed() {
  zplatform::browser::Frame frame;
  frame.width = kWidth;
  frame.height = kHeight;
  // Four bytes per pixel, 200 * 100 * 4 = 80000 in all, starting at zero. The loop touches only x
  // below 100, so the right half keeps alpha 0.
  frame.rgba.assign(static_cast<size_t>(kWidth) * kHeight * 4, 0);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth / 2; ++x) {
      // Rows are packed without padding: pixel (0, 1) starts at byte (1 * 200 + 0) * 4 = 800.
      uint8_t* texel = &frame.rgba[(static_cast<size_t>(y) * kWidth + x) * 4];
      texel[0] = 255, texel[3] = 255;
    }
  }
  return frame;
}

// Takes events off the queue up to and including the first wake, so a second call reports only a
// later one. An emptied queue gives false.
bool WakeQueued(FakeEventLoop& loop) {
  while (auto event = loop.PollEvent()) {
    if (std::holds_alternative<zplatform::window::UserWake>(*event)) return true;
  }
  return false;
}

TEST(PageViewLayerTest, WithoutADisplayNothingIsComposedOrCaptured) {
  auto loop = FakeEventLoop::Create();
  ASSERT_TRUE(loop.ok());
  zplatform::window::WindowDesc desc;
  desc.client_size = {kWidth, kHeight};
  auto window = (*loop)->CreateWindow(desc);
  ASSERT_TRUE(window.ok());
  App app(Options{}, 0);
  // The loop is set, so a missing loop cannot be the reason for the empty results below.
  app.event_loop = loop->get();
  const Composed composed = ComposedOver(*window);
  EXPECT_FALSE(static_cast<bool>(ComposePageLayer(app, composed.own_swapchain)));
  EXPECT_FALSE(static_cast<bool>(app.show_page_layer));
}

TEST(PageViewLayerTest, AFrameFillsTheLayerWakesTheLoopAndShowsOverBlack) {
  if (!zpresent::testing::XvfbGpuWindow::Available()) GTEST_SKIP() << "Xvfb is not installed";
  auto started = zpresent::testing::XvfbGpuWindow::Start(kWidth, kHeight);
  ASSERT_TRUE(started.ok()) << started.error().Text();
  std::unique_ptr<zpresent::testing::XvfbGpuWindow> x = std::move(started).value();
  auto loop = FakeEventLoop::Create();
  ASSERT_TRUE(loop.ok());
  App app(Options{}, 0);
  app.event_loop = loop->get();
  const Composed composed = ComposedOver(x->window());

  auto frames = ComposePageLayer(app, composed.own_swapchain);
  ASSERT_TRUE(static_cast<bool>(frames));
  ASSERT_TRUE(static_cast<bool>(app.show_page_layer));
  // The callback is called directly, in place of a browser delivering a frame.
  frames(HalfRed());
  EXPECT_TRUE(WakeQueued(**loop));
  auto shown = composed.composition->webview_content();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->generation, 1u);
  EXPECT_EQ(shown->width, kWidth);
  frames(HalfRed());
  // The second frame has the same pixels and still gets a new generation: the number counts
  // frames, not changes of content.
  EXPECT_EQ(composed.composition->webview_content()->generation, 2u);

  // No canvas configured: the page over black.
  const auto status = app.show_page_layer();
  ASSERT_TRUE(status.ok()) << status.error().Text();
  // Showing succeeds and reports no due time.
  EXPECT_FALSE(status->has_value());
  // Tolerance 0 asks for exact colours: full red in the left half, and black where the frame is
  // transparent.
  EXPECT_EQ(x->AwaitPixels(kWidth, kHeight,
                           [](uint32_t px, uint32_t) { return px < kWidth / 2 ? 0xFF0000u : 0u; },
                           0),
            "");
}

}  // namespace
}  // namespace zantrel_host

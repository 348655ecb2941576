// Frames through the own swapchain into a real X11 window: lavapipe renders into the current back
// buffer, the present target hands it to the window's surface, Xvfb shows it, the test reads the
// window back. The display clock is a real 60 Hz one, so the frame-latency object paces the frames
// as in a run. Every wait is on a condition with a generous bound.
#include "host/src/presentation/swapchain.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/display/timer/timer_display_clock.h"
#include "platform/present/testing/xvfb_gpu_window.h"

namespace zantrel_host::presentation {
namespace {

using zpresent::testing::Rgba;
using zpresent::testing::XvfbGpuWindow;

constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 240;

class OwnSwapchainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XvfbGpuWindow::Available()) GTEST_SKIP() << "Xvfb is not installed: no window tests";
    auto started = XvfbGpuWindow::Start(kWidth, kHeight);
    ASSERT_TRUE(started.ok()) << started.error().Text();
    x_ = std::move(started).value();
    auto composition = zcompose::CompositionTarget::Create(
        x_->window(), std::make_shared<zdisplay::TimerDisplayClock>(60.0));
    ASSERT_TRUE(composition.ok());
    composition_ = std::move(composition).value();
    ASSERT_EQ(composition_->swapchain_kind(), zpresent::PresentTargetKind::kWindow);
  }

  void TearDown() override {
    swapchain_.reset();
    composition_.reset();
    x_.reset();
  }

  void Make(PresentMode mode, WGPUTextureFormat format = WGPUTextureFormat_BGRA8Unorm,
            uint32_t width = kWidth, uint32_t height = kHeight) {
    swapchain_.reset();
    swapchain_ = OwnSwapchain::New(composition_, mode, 2, width, height);
    SwapchainConfig config;
    config.format = format;
    config.usage = WGPUTextureUsage_RenderAttachment;
    const zb::Status status = swapchain_->Configure(x_->device(), config);
    ASSERT_TRUE(status.ok()) << status.error().Text();
  }

  // One frame as the pump makes it: wait for the latency object, render, present.
  void Frame(Rgba color) {
    zplatform::wait::Waitable* waitable = swapchain_->LatencyWaitable();
    ASSERT_NE(waitable, nullptr);
    pollfd fd{waitable->Fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&fd, 1, 60'000), 1) << "the frame-latency object was never signalled";
    ASSERT_TRUE(waitable->TryTake());
    swapchain_->set_frame_start(zplatform::QpcNow());
    auto current = swapchain_->GetCurrentTexture();
    ASSERT_TRUE(current.ok()) << current.error().Text();
    x_->Clear(current->texture, color);
    const zb::Status presented = swapchain_->Present();
    ASSERT_TRUE(presented.ok()) << presented.error().Text();
  }

  std::string AwaitEverywhere(uint32_t width, uint32_t height, uint32_t rgb) {
    return x_->AwaitPixels(width, height, [rgb](uint32_t, uint32_t) { return rgb; }, 1);
  }

  std::unique_ptr<XvfbGpuWindow> x_;
  std::shared_ptr<zcompose::CompositionTarget> composition_;
  std::shared_ptr<OwnSwapchain> swapchain_;
};

TEST_F(OwnSwapchainWindowTest, FramesReachTheWindowInEveryPresentMode) {
  struct Case {
    PresentMode mode;
    WGPUTextureFormat format;  // bgra8unorm is copied to the surface, rgba8unorm drawn
  };
  const std::vector<Case> cases = {
      {PresentMode::kFifo, WGPUTextureFormat_BGRA8Unorm},
      {PresentMode::kMailbox, WGPUTextureFormat_RGBA8Unorm},
      {PresentMode::kImmediate, WGPUTextureFormat_BGRA8Unorm},
      {PresentMode::kImmediate, WGPUTextureFormat_RGBA8Unorm},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(PresentModeName(c.mode)) + " " + std::to_string(c.format));
    Make(c.mode, c.format);
    EXPECT_EQ(swapchain_->configured()->tearing, true) << "lavapipe's X11 surface can tear";
    Frame({1, 0, 0, 1});
    EXPECT_EQ(AwaitEverywhere(kWidth, kHeight, 0xFF0000), "");
    Frame({0.2, 0.4, 0.8, 1});
    Frame({0, 1, 0, 1});
    EXPECT_EQ(AwaitEverywhere(kWidth, kHeight, 0x00FF00), "");
    EXPECT_EQ(swapchain_->present_counter(), 3u);
    EXPECT_EQ(swapchain_->scanout_tracker().presents(), 3u);
  }
}

TEST_F(OwnSwapchainWindowTest, FollowsAResizedWindow) {
  Make(PresentMode::kFifo);
  Frame({1, 0, 0, 1});
  ASSERT_EQ(AwaitEverywhere(kWidth, kHeight, 0xFF0000), "");

  ASSERT_TRUE(x_->ResizeClient(400, 300));
  swapchain_->Resize(400, 300);
  EXPECT_EQ(swapchain_->configured()->width, 400u);
  EXPECT_EQ(composition_->swapchain_scale(), (zcompose::ScaleTransform{1.0f, 1.0f}));
  Frame({0, 0, 1, 1});
  EXPECT_EQ(AwaitEverywhere(400, 300, 0x0000FF), "");
}

TEST_F(OwnSwapchainWindowTest, ASmallerSwapchainIsScaledIntoALargerClient) {
  Make(PresentMode::kMailbox);
  ASSERT_TRUE(x_->ResizeClient(2 * kWidth, 2 * kHeight));
  // The canvas keeps its size; the layer is scaled to the client.
  swapchain_->Resize(kWidth, kHeight);
  EXPECT_EQ(composition_->swapchain_scale(), (zcompose::ScaleTransform{2.0f, 2.0f}));
  Frame({0.2, 0.4, 0.8, 1});
  EXPECT_EQ(AwaitEverywhere(2 * kWidth, 2 * kHeight, 0x3366CC), "");

  // Within 4 pixels of the client the swapchain is shown unscaled, the rest of the window cleared.
  swapchain_->Resize(2 * kWidth - 4, 2 * kHeight - 2);
  EXPECT_EQ(composition_->swapchain_scale(), (zcompose::ScaleTransform{1.0f, 1.0f}));
  Frame({1, 0.5, 0, 1});
  EXPECT_EQ(x_->AwaitPixels(2 * kWidth, 2 * kHeight,
                            [](uint32_t x, uint32_t y) {
                              return x < 2 * kWidth - 4 && y < 2 * kHeight - 2 ? 0xFF8000u : 0u;
                            },
                            1),
            "");
}

}  // namespace
}  // namespace zantrel_host::presentation

// The web view layer in a real X11 window: lavapipe draws, an Xvfb of the test's own shows it,
// the test reads the window's pixels back. Each wait is on the pixels, with a generous bound.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/compose/composition_target.h"
#include "platform/present/testing/xvfb_gpu_window.h"

namespace zcompose {
namespace {

using zpresent::testing::XvfbGpuWindow;

constexpr uint32_t kWidth = 240;
constexpr uint32_t kHeight = 160;
constexpr int64_t kSecond = zplatform::kClockFrequency;

// A picture of the whole client area: an opaque box, a 50 % white box (128 in every channel,
// premultiplied) and nothing, side by side; `box_at` shifts the boxes right by one third.
std::shared_ptr<zpresent::LayerImage> Boxes(uint64_t generation, bool shifted = false) {
  auto image = std::make_shared<zpresent::LayerImage>();
  image->width = kWidth;
  image->height = kHeight;
  image->generation = generation;
  image->rgba.assign(static_cast<size_t>(kWidth) * kHeight * 4, 0);
  const uint32_t third = kWidth / 3;
  const uint32_t first = shifted ? third : 0;
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = first; x < first + 2 * third && x < kWidth; ++x) {
      uint8_t* texel = &image->rgba[(static_cast<size_t>(y) * kWidth + x) * 4];
      if (x < first + third) {
        texel[1] = 255, texel[3] = 255;  // opaque green
      } else {
        texel[0] = texel[1] = texel[2] = texel[3] = 128;
      }
    }
  }
  return image;
}

// The window's expected value at column x for the boxes over `under` (0xRRGGBB, 0 or blue).
uint32_t BoxesOver(uint32_t under, uint32_t x, bool shifted = false) {
  const uint32_t third = kWidth / 3;
  const uint32_t first = shifted ? third : 0;
  if (x >= first && x < first + third) return 0x00FF00;
  if (x >= first + third && x < first + 2 * third) return under == 0 ? 0x808080u : 0x8080FFu;
  return under;
}

class CompositionWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XvfbGpuWindow::Available()) GTEST_SKIP() << "Xvfb is not installed: no window tests";
    auto started = XvfbGpuWindow::Start(kWidth, kHeight);
    ASSERT_TRUE(started.ok()) << started.error().Text();
    x_ = std::move(started).value();
    auto composition = CompositionTarget::Create(x_->window(), nullptr, &clock_);
    ASSERT_TRUE(composition.ok()) << composition.error().Text();
    composition_ = std::move(composition).value();
    ASSERT_EQ(composition_->swapchain_kind(), zpresent::PresentTargetKind::kWindow);
  }

  void TearDown() override {
    target_.reset();
    composition_.reset();
    x_.reset();
  }

  void SetLayer(std::shared_ptr<zpresent::LayerImage> image) {
    composition_->SetWebViewContent(std::move(image));
    ASSERT_TRUE(composition_->Commit().ok());
  }

  void ShowWebView() {
    const zb::Status shown = composition_->ShowWebView();
    ASSERT_TRUE(shown.ok()) << shown.error().Text();
  }

  // A swapchain target on the window, the content of the swapchain layer, as the own swapchain
  // configures it.
  void ConfigureSwapchain() {
    zpresent::PresentTargetDesc desc;
    desc.buffer_label = "test back buffer";
    desc.width = kWidth;
    desc.height = kHeight;
    auto made = composition_->CreateSwapchainTarget(x_->device(), desc);
    ASSERT_TRUE(made.ok()) << made.error().Text();
    target_ = std::move(made).value();
    composition_->SetSwapchainContent(target_);
    ASSERT_TRUE(composition_->Commit().ok());
  }

  void PresentBlue() {
    auto buffer = target_->GetBuffer(target_->CurrentBackBufferIndex());
    ASSERT_TRUE(buffer.ok()) << buffer.error().Text();
    x_->Clear(buffer->get(), {0, 0, 1, 1});
    const zb::Status presented = target_->Present(1, 0);
    ASSERT_TRUE(presented.ok()) << presented.error().Text();
  }

  std::string AwaitBoxes(uint32_t under, bool shifted = false) {
    return x_->AwaitPixels(
        kWidth, kHeight, [=](uint32_t x, uint32_t) { return BoxesOver(under, x, shifted); }, 2);
  }

  zplatform::VirtualClock clock_;
  std::unique_ptr<XvfbGpuWindow> x_;
  std::shared_ptr<CompositionTarget> composition_;
  std::shared_ptr<zpresent::PresentTarget> target_;
};

TEST_F(CompositionWindowTest, ThePageShowsOverBlackUntilASwapchainHoldsTheWindowAndAfterItGoes) {
  // No swapchain yet (a page before its canvas is configured): the layer over black.
  SetLayer(Boxes(1));
  ShowWebView();
  EXPECT_TRUE(composition_->shows_layer_alone());
  EXPECT_EQ(AwaitBoxes(0), "");
  EXPECT_EQ(composition_->WebViewDueAt(), std::nullopt);  // shown at once, never left to a frame

  // The canvas takes the window; its frames carry the layer.
  ConfigureSwapchain();
  EXPECT_FALSE(composition_->shows_layer_alone());
  PresentBlue();
  EXPECT_EQ(AwaitBoxes(0x0000FF), "");

  // The page asks for a new device: the old target goes, the layer is back over black.
  target_.reset();
  ASSERT_TRUE(composition_->Commit().ok());
  ShowWebView();
  EXPECT_TRUE(composition_->shows_layer_alone());
  EXPECT_EQ(AwaitBoxes(0), "");

  // And the new device's canvas takes the window again.
  ConfigureSwapchain();
  PresentBlue();
  EXPECT_FALSE(composition_->shows_layer_alone());
  EXPECT_EQ(AwaitBoxes(0x0000FF), "");
}

TEST_F(CompositionWindowTest, ANewPictureShowsOverTheLastFrameWithoutAPresent) {
  ConfigureSwapchain();
  SetLayer(Boxes(1));
  PresentBlue();
  ASSERT_EQ(AwaitBoxes(0x0000FF), "");
  const auto presents = target_->LastPresentCount();
  ASSERT_TRUE(presents.ok());

  EXPECT_EQ(composition_->WebViewDueAt(), std::nullopt);

  // Within a display period of the last frame the next present is left to bring it; should none
  // come, the picture is due a period (60 Hz without a display clock) after that frame.
  const int64_t presented_at = clock_.Now();
  clock_.Advance(kSecond / 100);
  SetLayer(Boxes(2, true));
  ShowWebView();
  EXPECT_EQ(AwaitBoxes(0x0000FF), "");
  EXPECT_EQ(composition_->WebViewDueAt(), presented_at + static_cast<int64_t>(kSecond / 60.0));

  // A paused canvas: a period later the last frame is shown again under the new picture, which
  // is no present.
  clock_.Advance(kSecond);
  ShowWebView();
  EXPECT_EQ(AwaitBoxes(0x0000FF, true), "");
  EXPECT_EQ(target_->LastPresentCount().value(), presents.value());
  EXPECT_FALSE(composition_->shows_layer_alone());
  EXPECT_EQ(composition_->WebViewDueAt(), std::nullopt);

  // A picture already shown is not shown again.
  clock_.Advance(kSecond);
  ShowWebView();
  EXPECT_EQ(target_->LastPresentCount().value(), presents.value());
}

TEST_F(CompositionWindowTest, ASwapchainThatHasNotPresentedShowsTheLayerOverBlack) {
  // A HUD over a script that has configured its canvas but not presented yet.
  ConfigureSwapchain();
  SetLayer(Boxes(1));
  clock_.Advance(kSecond);
  ShowWebView();
  EXPECT_FALSE(composition_->shows_layer_alone());
  EXPECT_EQ(AwaitBoxes(0), "");
}

}  // namespace
}  // namespace zcompose

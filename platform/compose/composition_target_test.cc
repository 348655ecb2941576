/*
 * Checks the composition's bookkeeping on a fake window, which has no native X11 window: no
 * picture reaches a screen, so pending changes, Commit and the weak hold on a present target are
 * observed through the getters. The fixture makes a 640 x 480 window and a composition without a
 * display clock. The null backend's device is used only where a present target is needed.
 */
#include "platform/compose/composition_target.h"

#include <gtest/gtest.h>

#include "platform/gpu/null_backend_fixture.h"
#include "platform/present/headless/headless_output.h"
#include "platform/window/fake/fake_event_loop.h"
#include "platform/window/fake/fake_window.h"

namespace zcompose {
namespace {

using zplatform::window::FakeEventLoop;
using zplatform::window::Size;

class CompositionTargetTest : public zplatform::gpu::NullBackendTest {
 protected:
  void SetUp() override {
    NullBackendTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be checked
    // here before going on.
    if (HasFatalFailure()) return;
    auto loop = FakeEventLoop::Create();
    ASSERT_TRUE(loop.ok());
    loop_ = std::move(loop).value();
    zplatform::window::WindowDesc desc;
    desc.client_size = {640, 480};
    auto window = loop_->CreateWindow(desc);
    ASSERT_TRUE(window.ok());
    auto target = CompositionTarget::Create(std::move(window).value(), nullptr);
    ASSERT_TRUE(target.ok());
    target_ = std::move(target).value();
  }

  // Members are destroyed in reverse order, so target_, which keeps the window, goes before the
  // loop that made the window.
  std::unique_ptr<FakeEventLoop> loop_;
  std::shared_ptr<CompositionTarget> target_;
};

TEST_F(CompositionTargetTest, TheWebViewLayerLiesAboveTheSwapchainLayer) {
  EXPECT_EQ(CompositionTarget::Stack(), (std::vector<Layer>{Layer::kSwapchain, Layer::kWebView}));
  EXPECT_FALSE(target_->webview_content());
  EXPECT_EQ(target_->last_sizes, (std::array<uint32_t, 4>{0, 0, 0, 0}));
  // The missing window is what makes Create fail; a null display alone is accepted, as SetUp
  // shows.
  EXPECT_FALSE(CompositionTarget::Create(nullptr, nullptr).ok());
}

TEST_F(CompositionTargetTest, ChangesShowOnlyAfterCommit) {
  zplatform::gpu::Device device = MakeDevice();
  // A fake window has no native window: the swapchain layer gets a headless target.
  EXPECT_EQ(target_->swapchain_kind(), zpresent::PresentTargetKind::kHeadless);
  zpresent::PresentTargetDesc desc;
  desc.width = 320;
  desc.height = 240;
  auto made = target_->CreateSwapchainTarget(device.get(), desc);
  ASSERT_TRUE(made.ok()) << made.error().Text();
  EXPECT_EQ((*made)->kind(), zpresent::HeadlessOutput::kKind);

  target_->SetSwapchainContent(*made);
  // The factors differ from each other and from 1, so swapped axes or a value not applied would
  // show below. They are not derived from the sizes: 240 x 1.5 is 360, not 480.
  target_->SetScaleX(2.0f);
  target_->SetScaleY(1.5f);
  EXPECT_EQ(target_->swapchain_content(), nullptr);
  EXPECT_EQ(target_->swapchain_scale(), (ScaleTransform{1.0f, 1.0f}));

  ASSERT_TRUE(target_->Commit().ok());
  EXPECT_EQ(target_->swapchain_content(), *made);
  EXPECT_EQ(target_->swapchain_scale(), (ScaleTransform{2.0f, 1.5f}));
  EXPECT_EQ(target_->commits(), 1u);

  const zpresent::SurfacePlacement placement = target_->SwapchainPlacement();
  EXPECT_EQ(placement.client_width, 640u);
  EXPECT_EQ(placement.client_height, 480u);
  EXPECT_EQ(placement.scale_x, 2.0f);
  EXPECT_EQ(placement.scale_y, 1.5f);

  // The placement follows the window's client area from the next Commit on, so that a target
  // presenting on another thread never reads it half-changed.
  loop_->windows().front()->RequestClientSize({800, 600});
  EXPECT_EQ(target_->SwapchainPlacement().client_width, 640u);
  ASSERT_TRUE(target_->Commit().ok());
  EXPECT_EQ(target_->SwapchainPlacement().client_width, 800u);
  EXPECT_EQ(target_->SwapchainPlacement().client_height, 600u);

  // Releasing the target takes it off the layer.
  made = zb::MakeError(zb::ErrorKind::kInternal, "released");
  // The error replaced the shared_ptr in `made`, the last one to the target. content_ holds it
  // weakly, so the layer is empty at once, with no Commit.
  EXPECT_EQ(target_->swapchain_content(), nullptr);
}

TEST_F(CompositionTargetTest, TheWebViewPictureShowsAfterCommitAndAHeadlessWindowComposesNothing) {
  auto picture = std::make_shared<zpresent::LayerImage>();
  picture->width = 2;
  picture->height = 1;
  // Two pixels of four RGBA bytes make 8 bytes.
  picture->rgba.assign(8, 128);
  picture->generation = 1;
  target_->SetWebViewContent(picture);
  EXPECT_EQ(target_->webview_content(), nullptr);
  ASSERT_TRUE(target_->Commit().ok());
  EXPECT_EQ(target_->webview_content(), picture);

  // No native window: nothing to show the picture in, and no target of the composition's own.
  EXPECT_TRUE(target_->ShowWebView().ok());
  EXPECT_FALSE(target_->shows_layer_alone());

  // Emptying the layer is a pending change too: the old picture stays until the Commit.
  target_->SetWebViewContent(nullptr);
  ASSERT_TRUE(target_->Commit().ok());
  EXPECT_EQ(target_->webview_content(), nullptr);
}

}  // namespace
}  // namespace zcompose

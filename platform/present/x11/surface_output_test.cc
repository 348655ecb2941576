// Frames of the present target in a real X11 window: lavapipe renders, Xvfb shows, the test reads
// the window's pixels back. Every wait is on a condition with a generous bound.
#include "platform/present/x11/surface_output.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/present/present_target.h"
#include "platform/present/testing/xvfb_gpu_window.h"
#include "platform/present/texture_format.h"

namespace zpresent {
namespace {

using testing::Rgba;
using testing::XvfbGpuWindow;

constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 240;
constexpr uint32_t kBlack = 0x000000;

class SurfaceOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XvfbGpuWindow::Available()) GTEST_SKIP() << "Xvfb is not installed: no window tests";
    auto started = XvfbGpuWindow::Start(kWidth, kHeight);
    ASSERT_TRUE(started.ok()) << started.error().Text();
    x_ = std::move(started).value();
  }

  void TearDown() override {
    target_.reset();
    x_.reset();
  }

  // A target of `format` and size on the test window; the layer is placed as `placement_` says.
  void MakeTarget(WGPUTextureFormat format, uint32_t width, uint32_t height) {
    target_.reset();
    auto surface = SurfaceOutput::Create(x_->device(), x_->native(), [this] { return placement_; },
                                         format, false);
    ASSERT_TRUE(surface.ok()) << surface.error().Text();
    output_ = surface->get();
    PresentTargetDesc desc;
    desc.buffer_label = "test back buffer";
    desc.format = format;
    desc.usage = WGPUTextureUsage_RenderAttachment;
    desc.width = width;
    desc.height = height;
    auto target = PresentTarget::Create(x_->device(), desc, std::move(surface).value(), {});
    ASSERT_TRUE(target.ok()) << target.error().Text();
    target_ = std::move(target).value();
  }

  // Clears the current back buffer to `color` and presents it.
  void Frame(Rgba color, uint32_t sync = 1, uint32_t flags = 0) {
    auto buffer = target_->GetBuffer(target_->CurrentBackBufferIndex());
    ASSERT_TRUE(buffer.ok()) << buffer.error().Text();
    x_->Clear(buffer->get(), color);
    const zb::Status presented = target_->Present(sync, flags);
    ASSERT_TRUE(presented.ok()) << presented.error().Text();
  }

  std::string AwaitEverywhere(uint32_t rgb, int tolerance = 2) {
    return x_->AwaitPixels(kWidth, kHeight, [rgb](uint32_t, uint32_t) { return rgb; }, tolerance);
  }

  std::unique_ptr<XvfbGpuWindow> x_;
  SurfacePlacement placement_{kWidth, kHeight, 1.0f, 1.0f};
  SurfaceOutput* output_ = nullptr;  // owned by target_
  std::shared_ptr<PresentTarget> target_;
};

TEST_F(SurfaceOutputTest, EachSwapchainFormatReachesTheWindow) {
  struct Case {
    WGPUTextureFormat format;
    Rgba clear;
    uint32_t shown;  // 0xRRGGBB in the window
    SurfaceOutput::Path path;
  };
  // sRGB formats and rgba16float hold linear values that the window shows sRGB-encoded:
  // linear 0.5 is 188 (0xBC).
  const std::vector<Case> cases = {
      {WGPUTextureFormat_BGRA8Unorm, {0.2, 0.4, 0.8, 1}, 0x3366CC, SurfaceOutput::Path::kCopy},
      {WGPUTextureFormat_BGRA8UnormSrgb, {0.5, 0, 1, 1}, 0xBC00FF, SurfaceOutput::Path::kCopy},
      {WGPUTextureFormat_RGBA8Unorm, {0.2, 0.4, 0.8, 1}, 0x3366CC, SurfaceOutput::Path::kBlit},
      {WGPUTextureFormat_RGBA8UnormSrgb, {1, 0.5, 0, 1}, 0xFFBC00, SurfaceOutput::Path::kBlit},
      {WGPUTextureFormat_RGB10A2Unorm, {1, 0.5, 0, 1}, 0xFF8000, SurfaceOutput::Path::kBlit},
      {WGPUTextureFormat_RGBA16Float, {0, 0.5, 1, 1}, 0x00BCFF, SurfaceOutput::Path::kBlit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(TextureFormatName(c.format)));
    MakeTarget(c.format, kWidth, kHeight);
    Frame(c.clear);
    EXPECT_EQ(output_->last_path(), c.path);
    EXPECT_EQ(AwaitEverywhere(c.shown), "");
  }
}

TEST_F(SurfaceOutputTest, EveryPresentModeShowsItsFrame) {
  MakeTarget(WGPUTextureFormat_BGRA8Unorm, kWidth, kHeight);
  ASSERT_TRUE(target_->TearingSupported()) << "lavapipe's X11 surfaces offer immediate";
  struct Case {
    const char* name;
    uint32_t sync, flags;
    Rgba clear;
    uint32_t shown;
  };
  const std::vector<Case> cases = {
      {"fifo", 1, 0, {1, 0, 0, 1}, 0xFF0000},
      {"mailbox", 0, 0, {0, 1, 0, 1}, 0x00FF00},
      {"immediate", 0, kPresentAllowTearing, {0, 0, 1, 1}, 0x0000FF},
      {"fifo again", 1, 0, {1, 1, 1, 1}, 0xFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame(c.clear, c.sync, c.flags);
    EXPECT_EQ(AwaitEverywhere(c.shown, 0), "");
  }
}

TEST_F(SurfaceOutputTest, ASmallerSwapchainIsScaledOrShownAtItsSize) {
  // Scaled 2x by the layer: the frame covers the whole window.
  MakeTarget(WGPUTextureFormat_BGRA8Unorm, kWidth / 2, kHeight / 2);
  placement_ = {kWidth, kHeight, 2.0f, 2.0f};
  Frame({0.2, 0.4, 0.8, 1});
  EXPECT_EQ(output_->last_path(), SurfaceOutput::Path::kBlit);
  EXPECT_EQ(AwaitEverywhere(0x3366CC), "");

  // Unscaled (within a few pixels): the frame at its own size, the rest of the window cleared.
  ASSERT_TRUE(target_->ResizeBuffers(3, kWidth - 3, kHeight - 4).ok());
  placement_ = {kWidth, kHeight, 1.0f, 1.0f};
  Frame({1, 0.5, 0, 1});
  EXPECT_EQ(x_->AwaitPixels(kWidth, kHeight,
                            [](uint32_t x, uint32_t y) {
                              return x < kWidth - 3 && y < kHeight - 4 ? 0xFF8000u : kBlack;
                            },
                            1),
            "");
}

TEST_F(SurfaceOutputTest, TheSurfaceFollowsTheWindowsNewSize) {
  MakeTarget(WGPUTextureFormat_BGRA8Unorm, kWidth, kHeight);
  Frame({1, 0, 0, 1});
  ASSERT_EQ(AwaitEverywhere(0xFF0000, 0), "");

  ASSERT_TRUE(x_->ResizeClient(400, 300));
  placement_ = {400, 300, 1.0f, 1.0f};
  ASSERT_TRUE(target_->ResizeBuffers(3, 400, 300).ok());
  Frame({0, 1, 0, 1});
  EXPECT_EQ(output_->last_path(), SurfaceOutput::Path::kCopy);
  EXPECT_EQ(x_->AwaitPixels(400, 300, [](uint32_t, uint32_t) { return 0x00FF00u; }, 0), "");
}

// A layer picture of the window's width and `height` rows: an opaque red box on the left third,
// 50 % white (premultiplied: 128 in every channel) in the middle third, nothing on the right.
std::shared_ptr<LayerImage> ThreeBoxes(uint32_t height, uint64_t generation) {
  auto image = std::make_shared<LayerImage>();
  image->width = kWidth;
  image->height = height;
  image->generation = generation;
  image->rgba.resize(static_cast<size_t>(kWidth) * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint8_t* texel = &image->rgba[(static_cast<size_t>(y) * kWidth + x) * 4];
      if (x < kWidth / 3) {
        texel[0] = 255, texel[3] = 255;
      } else if (x < 2 * kWidth / 3) {
        texel[0] = texel[1] = texel[2] = texel[3] = 128;
      }
    }
  }
  return image;
}

uint32_t ThreeBoxesOverBlue(uint32_t x) {
  if (x < kWidth / 3) return 0xFF0000;
  if (x < 2 * kWidth / 3) return 0x8080FF;
  return 0x0000FF;
}

TEST_F(SurfaceOutputTest, TheLayerIsBlendedPremultipliedOverTheFrame) {
  // Blended on the stored values whatever the path and whatever the frame's encoding: 50 % white
  // over blue reads (128, 128, 255), never the linear-light mix (128, 128, 220).
  struct Case {
    WGPUTextureFormat format;
    SurfaceOutput::Path path;
  };
  const std::vector<Case> cases = {
      {WGPUTextureFormat_BGRA8Unorm, SurfaceOutput::Path::kCopy},
      {WGPUTextureFormat_RGBA8Unorm, SurfaceOutput::Path::kBlit},
      {WGPUTextureFormat_BGRA8UnormSrgb, SurfaceOutput::Path::kCopy},
      {WGPUTextureFormat_RGBA8UnormSrgb, SurfaceOutput::Path::kBlit},
      {WGPUTextureFormat_RGBA16Float, SurfaceOutput::Path::kBlit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(TextureFormatName(c.format)));
    MakeTarget(c.format, kWidth, kHeight);
    EXPECT_FALSE(IsSrgb(output_->surface_format()));
    placement_.layer = ThreeBoxes(kHeight, 1);
    Frame({0, 0, 1, 1});
    EXPECT_EQ(output_->last_path(), c.path);
    EXPECT_EQ(x_->AwaitPixels(kWidth, kHeight,
                              [](uint32_t x, uint32_t) { return ThreeBoxesOverBlue(x); }, 2),
              "");
  }
}

TEST_F(SurfaceOutputTest, EachLayerPictureIsUploadedOnceAndCoversOnlyItsOwnPixels) {
  MakeTarget(WGPUTextureFormat_BGRA8Unorm, kWidth, kHeight);
  // Half the window's height: the lower half shows the frame alone.
  placement_.layer = ThreeBoxes(kHeight / 2, 7);
  const auto expected = [](uint32_t x, uint32_t y) {
    return y < kHeight / 2 ? ThreeBoxesOverBlue(x) : 0x0000FFu;
  };
  Frame({0, 0, 1, 1});
  Frame({0, 0, 1, 1});
  EXPECT_EQ(output_->layer_uploads(), 1u);
  EXPECT_EQ(x_->AwaitPixels(kWidth, kHeight, expected, 2), "");

  // A small box in the middle of a clear picture: only it changes the frame.
  auto box = std::make_shared<LayerImage>();
  box->width = kWidth;
  box->height = kHeight;
  box->generation = 9;
  box->rgba.assign(static_cast<size_t>(kWidth) * kHeight * 4, 0);
  for (uint32_t y = 100; y < 120; ++y) {
    for (uint32_t x = 50; x < 90; ++x) {
      uint8_t* texel = &box->rgba[(static_cast<size_t>(y) * kWidth + x) * 4];
      texel[0] = texel[3] = 255;
    }
  }
  placement_.layer = box;
  Frame({0, 0, 1, 1});
  EXPECT_EQ(x_->AwaitPixels(kWidth, kHeight,
                            [](uint32_t x, uint32_t y) {
                              return x >= 50 && x < 90 && y >= 100 && y < 120 ? 0xFF0000u
                                                                               : 0x0000FFu;
                            },
                            0),
            "");

  // A new generation of the same size is uploaded; an empty layer draws nothing.
  placement_.layer = ThreeBoxes(kHeight / 2, 8);
  Frame({0, 0, 1, 1});
  EXPECT_EQ(output_->layer_uploads(), 3u);
  placement_.layer = std::make_shared<LayerImage>();
  Frame({0, 1, 0, 1});
  EXPECT_EQ(output_->layer_uploads(), 3u);
  EXPECT_EQ(AwaitEverywhere(0x00FF00, 0), "");
}

}  // namespace
}  // namespace zpresent

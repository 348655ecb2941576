// The canvas family's rules that need neither an isolate nor a device: the window surface's
// integer conversion and system names, the present and alpha mode tables, the error classes of
// the canvas errors, the transition list builder and the storage of a frame's canvas link.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "kestrine/canvas_messages.h"
#include "kestrine/canvas_texture.h"
#include "kestrine/hal_canvas.h"
#include "kestrine/object.h"
#include "kestrine/surface.h"
#include "kestrine/window_surface.h"

namespace kestrine {
namespace {

// The rows fall into three groups. A value that is exactly an Int32 keeps its two's complement
// bits, so -5 becomes 2^32 - 5 = 0xFFFFFFFB. Other values lose their fraction and keep the low 32
// bits, so 2^32 + 7 becomes 7, while negative ones become 0. Values far too large, such as 1e30
// and infinity, expect all ones, where a plain modulo by 2^32 would give 0 for 1e30.
TEST(WindowSurfaceSizeTest, NumbersBecomeTheLow32BitsOfTheirIntegerForm) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double number;
    uint32_t expected;
  } cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {1.9, 1},
      {640.0, 640},
      {std::nan(""), 0},
      // An Int32 value keeps its bits; a negative fraction is no Int32 and clamps to 0.
      {-5.0, 0xFFFFFFFBu},
      {-5.5, 0},
      {-2147483648.0, 0x80000000u},
      {-2147483649.0, 0},
      {4294967295.0, 0xFFFFFFFFu},
      {4294967296.0 + 7.0, 7},
      {1e30, 0xFFFFFFFFu},
      {inf, 0xFFFFFFFFu},
      {-inf, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(byow::U32FromNumber(c.number), c.expected) << c.number;
  }
}

// Matching is case-sensitive: "x11" is a system and "X11" is not. An unknown name gives nullopt,
// not some default system, so the caller has to handle it.
TEST(WindowSurfaceSystemTest, NamesMatchExactly) {
  EXPECT_EQ(byow::ParseWindowSystem("cocoa"), byow::WindowSystem::kCocoa);
  EXPECT_EQ(byow::ParseWindowSystem("win32"), byow::WindowSystem::kWin32);
  EXPECT_EQ(byow::ParseWindowSystem("x11"), byow::WindowSystem::kX11);
  EXPECT_EQ(byow::ParseWindowSystem("wayland"), byow::WindowSystem::kWayland);
  EXPECT_EQ(byow::ParseWindowSystem("X11"), std::nullopt);
  EXPECT_EQ(byow::ParseWindowSystem("undefined"), std::nullopt);
  EXPECT_EQ(byow::ParseWindowSystem(""), std::nullopt);
}

// The mapping is not one-to-one: an absent mode, kAutoVsync and kFifo share Fifo, and kAutoNoVsync
// shares Immediate with kImmediate. The mode cannot be recovered from the result.
TEST(CanvasConfigurationTest, PresentModesMapByName) {
  struct Case {
    std::optional<GPUPresentMode> mode;
    WGPUPresentMode expected;
  } cases[] = {
      {std::nullopt, WGPUPresentMode_Fifo},
      {GPUPresentMode::kAutoVsync, WGPUPresentMode_Fifo},
      {GPUPresentMode::kAutoNoVsync, WGPUPresentMode_Immediate},
      {GPUPresentMode::kFifo, WGPUPresentMode_Fifo},
      {GPUPresentMode::kFifoRelaxed, WGPUPresentMode_FifoRelaxed},
      {GPUPresentMode::kImmediate, WGPUPresentMode_Immediate},
      {GPUPresentMode::kMailbox, WGPUPresentMode_Mailbox},
  };
  for (const Case& c : cases) {
    // The failure text tests the optional before reading it, because the first row holds no mode
    // to name.
    EXPECT_EQ(surface::PresentModeToCore(c.mode), c.expected)
        << (c.mode ? NameOf(*c.mode) : "absent");
  }
  EXPECT_EQ(surface::AlphaModeToCore(GPUCanvasAlphaMode::kOpaque), WGPUCompositeAlphaMode_Opaque);
  EXPECT_EQ(surface::AlphaModeToCore(GPUCanvasAlphaMode::kPremultiplied),
            WGPUCompositeAlphaMode_Premultiplied);
}

// Width and height differ so that swapping them would fail. One view format equals the main
// format, and the test expects it to stay in the list, in its given place.
TEST(CanvasConfigurationTest, SurfaceConfigurationTakesTheCanvasSize) {
  GPUCanvasConfiguration config;
  config.format = GPUTextureFormat::kRgba8unormSrgb;
  config.usage = 0x11;
  config.presentMode = GPUPresentMode::kMailbox;
  config.alphaMode = GPUCanvasAlphaMode::kPremultiplied;
  config.viewFormats = {GPUTextureFormat::kRgba8unorm, GPUTextureFormat::kRgba8unormSrgb};
  const surface::SurfaceConfiguration built = surface::BuildSurfaceConfiguration(config, 640, 480);
  EXPECT_EQ(built.format, WGPUTextureFormat_RGBA8UnormSrgb);
  EXPECT_EQ(built.usage, 0x11u);
  EXPECT_EQ(built.width, 640u);
  EXPECT_EQ(built.height, 480u);
  EXPECT_EQ(built.present_mode, WGPUPresentMode_Mailbox);
  EXPECT_EQ(built.alpha_mode, WGPUCompositeAlphaMode_Premultiplied);
  // A fatal check, because the next two lines index the vector and would read past its end if it
  // were shorter.
  ASSERT_EQ(built.view_formats.size(), 2u);
  EXPECT_EQ(built.view_formats[0], WGPUTextureFormat_RGBA8Unorm);
  EXPECT_EQ(built.view_formats[1], WGPUTextureFormat_RGBA8UnormSrgb);
}

// Only the unconfigured error maps to a DOMException class; the other two are plain "Error". The
// surface error carries the text it was given unchanged, while the other two have fixed messages.
TEST(CanvasContextErrorTest, EachKindHasItsScriptClass) {
  using surface::CanvasContextError;
  const zrt::OpError unconfigured = CanvasContextError::Unconfigured().ToOpError();
  EXPECT_EQ(unconfigured.class_name, "DOMExceptionInvalidStateError");
  EXPECT_EQ(unconfigured.message, msg::kContextNotConfigured);
  const zrt::OpError status = CanvasContextError::InvalidStatus().ToOpError();
  EXPECT_EQ(status.class_name, "Error");
  EXPECT_EQ(status.message, msg::kInvalidSurfaceStatus);
  const zrt::OpError surface = CanvasContextError::Surface("Parent device is lost").ToOpError();
  EXPECT_EQ(surface.class_name, "Error");
  EXPECT_EQ(surface.message, "Parent device is lost");
}

TEST(TransitionListTest, StopsAtTheEndOrAtTheFirstError) {
  using hal_canvas::MapStep;
  using hal_canvas::TextureTransition;
  // Makes distinct fake handles that are only compared here. They point to no texture, so nothing
  // may dereference or release them.
  auto texture = [](size_t i) { return reinterpret_cast<WGPUTexture>(0x1000 + i); };
  // Starts with one leftover entry, so that the first call also proves that the builder clears
  // what the list held before.
  std::vector<TextureTransition> out = {TextureTransition{}};

  EXPECT_TRUE(hal_canvas::CollectTransitionTextures(
      [](size_t, TextureTransition&) { return MapStep::kEnd; }, out));
  EXPECT_TRUE(out.empty());

  // The callback is asked for indexes 0, 1 and 2 and ends at 2. The list must then hold two
  // entries, so the slot offered to the ending call may not stay in it.
  EXPECT_TRUE(hal_canvas::CollectTransitionTextures(
      [&](size_t i, TextureTransition& entry) {
        if (i == 2) return MapStep::kEnd;
        entry.texture = texture(i);
        return MapStep::kEntry;
      },
      out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].texture, texture(0));
  EXPECT_EQ(out[1].texture, texture(1));

  // Counts the calls to prove where collecting stops. Index 0 gives an entry and index 1 reports
  // an error, so index 2 must not be asked for and the count is 2. The entry already collected for
  // index 0 is dropped too, leaving no partial list for the caller.
  int asked = 0;
  EXPECT_FALSE(hal_canvas::CollectTransitionTextures(
      [&](size_t i, TextureTransition& entry) {
        ++asked;
        if (i == 1) return MapStep::kError;
        entry.texture = texture(i);
        return MapStep::kEntry;
      },
      out));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(asked, 2);
}

// A frame's canvas link lives in the thread's pooled record storage: what a collection gives back
// serves the next frames, and a link still held is never handed out again.
TEST(CanvasTextureStorageTest, AFreedLinksStorageServesTheNextFrameOnly) {
  std::vector<std::shared_ptr<CanvasTexture>> frames;
  for (int i = 0; i < 8; ++i) frames.push_back(MakeCanvasTexture(nullptr, nullptr));
  // Taken while all eight links are alive, so the later counts show just the one block that is
  // freed and reused.
  const size_t kept = ThreadKeptRecordStorage();
  const CanvasTexture* held = frames.back().get();
  const CanvasTexture* freed = frames.front().get();
  // Erasing the first element moves the other shared pointers down by one, but their links stay at
  // the same addresses. Only the first link is destroyed, so exactly one block goes back to the
  // pool.
  frames.erase(frames.begin());
  EXPECT_EQ(ThreadKeptRecordStorage(), kept + 1);

  std::shared_ptr<CanvasTexture> next = MakeCanvasTexture(nullptr, nullptr);
  EXPECT_EQ(ThreadKeptRecordStorage(), kept);
  EXPECT_EQ(next.get(), freed);
  EXPECT_NE(next.get(), held);
  EXPECT_FALSE(next->presented());
  // Taking from an empty list returns nothing yet still marks the frame presented, which is why
  // the state is checked on both sides of this call.
  EXPECT_TRUE(next->views().TakeForPresent().empty());
  EXPECT_TRUE(next->presented());
  // The link of a frame still held keeps its own state.
  EXPECT_FALSE(frames.back()->presented());
}

}  // namespace
}  // namespace kestrine

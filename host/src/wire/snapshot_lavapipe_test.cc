// Snapshots read real pixels on the Vulkan back end (lavapipe): the canvas texture's bytes come
// to the page as R, G, B, A rows packed across parts, un-premultiplied or made opaque.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/src/wire/opcodes.h"
#include "host/src/wire/testing/frozen_host_clock.h"
#include "host/src/wire/testing/part_taker.h"
#include "host/src/wire/testing/wire_fixture.h"

namespace zantrel_host::wire {
namespace {

using namespace testing;  // NOLINT: ids and record helpers of the fixture

constexpr uint32_t kCanvasId = 60;

class SnapshotLavapipeTest : public WireFixture {
 protected:
  FrozenHostClock host_clock_;

  zplatform::gpu::Backend backend() const override { return zplatform::gpu::Backend::kVulkan; }

  // A canvas texture holding `texels` (4 bytes each, rows of `width`), made the canvas of this
  // frame.
  void MakeCanvas(uint32_t width, uint32_t height, WGPUTextureFormat format, bool premultiplied,
                  const std::vector<uint8_t>& texels) {
    WGPUTextureDescriptor desc{};
    desc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc |
                 WGPUTextureUsage_CopyDst;
    desc.dimension = WGPUTextureDimension_2D;
    desc.size = {width, height, 1};
    desc.format = format;
    desc.mipLevelCount = 1;
    desc.sampleCount = 1;
    gpu::TextureHandle texture(wgpuDeviceCreateTexture(device_.get(), &desc));
    WGPUTexelCopyTextureInfo destination{};
    destination.texture = texture.get();
    destination.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyBufferLayout layout{};
    layout.bytesPerRow = width * 4;
    layout.rowsPerImage = height;
    const WGPUExtent3D extent{width, height, 1};
    wgpuQueueWriteTexture(queue_.get(), &destination, texels.data(), texels.size(), &layout,
                          &extent);
    wire_->SetSlot(kCanvasId, TextureSlot{std::move(texture), false});
    wire_->SetCanvasTexture(kCanvasId);
    wire_->SetShotCanvasForTesting(ShotCanvas{width, height, format, premultiplied});
  }

  TakenTransfer Snap(uint32_t seq) {
    PartTaker taker(*page_->region, wire_->layout(), seq);
    Put(Record(kOpSnap, {kCanvasId, seq}));
    Flush();
    return taker.Join();
  }
};

TEST_F(SnapshotLavapipeTest, PixelsArriveAsRgbaInTheCanvasAlphaMode) {
  // One texel each: premultiplied (64, 32, 0, 128), alpha 0, and opaque.
  struct Row {
    const char* name;
    WGPUTextureFormat format;
    bool premultiplied;
    std::vector<uint8_t> texels;  // as the texture holds them
    std::vector<uint8_t> image;   // as the page gets them
  } rows[] = {
      {"premultiplied rgba", WGPUTextureFormat_RGBA8Unorm, true,
       {64, 32, 0, 128, 200, 100, 50, 0}, {128, 64, 0, 128, 0, 0, 0, 0}},
      {"premultiplied bgra", WGPUTextureFormat_BGRA8Unorm, true,
       {0, 32, 64, 128, 50, 100, 200, 0}, {128, 64, 0, 128, 0, 0, 0, 0}},
      {"opaque bgra", WGPUTextureFormat_BGRA8Unorm, false,
       {0, 32, 64, 128, 50, 100, 200, 0}, {64, 32, 0, 255, 200, 100, 50, 255}},
  };
  uint32_t seq = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MakeCanvas(2, 1, row.format, row.premultiplied, row.texels);
    const TakenTransfer taken = Snap(seq++);
    ASSERT_TRUE(taken.complete);
    EXPECT_EQ(taken.bytes, row.image);
  }
  EXPECT_TRUE(Errors().empty());
}

// Rows of 1000 texels are padded to 4096 bytes in the readback; with a 1 MiB area the image
// comes in parts of 262 rows and the rest.
TEST_F(SnapshotLavapipeTest, PaddedRowsArePackedAcrossParts) {
  Build({{"ZANTREL_WIRE_PIPES", "0"}, {"ZANTREL_WIRE_SNAP_MB", "0"}});
  constexpr uint32_t kWidth = 1000;
  constexpr uint32_t kHeight = 300;
  std::vector<uint8_t> texels(size_t{kWidth} * kHeight * 4);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint8_t* t = &texels[(size_t{y} * kWidth + x) * 4];
      t[0] = static_cast<uint8_t>(x);
      t[1] = static_cast<uint8_t>(y);
      t[2] = static_cast<uint8_t>(x >> 8);
      t[3] = 9;
    }
  }
  MakeCanvas(kWidth, kHeight, WGPUTextureFormat_RGBA8Unorm, false, texels);
  const TakenTransfer taken = Snap(5);
  ASSERT_TRUE(taken.complete);
  EXPECT_EQ(taken.part_bytes, (std::vector<uint32_t>{262 * kWidth * 4, 38 * kWidth * 4}));
  size_t wrong = 0;
  std::string first;
  for (size_t i = 0; i < texels.size(); ++i) {
    const uint8_t want = i % 4 == 3 ? 255 : texels[i];
    if (taken.bytes[i] != want && wrong++ == 0) first = "byte " + std::to_string(i);
  }
  EXPECT_EQ(wrong, 0u) << "first wrong: " << first;
  EXPECT_TRUE(Errors().empty());
}

}  // namespace
}  // namespace zantrel_host::wire

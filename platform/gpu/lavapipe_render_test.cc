// Pixels through the Vulkan back end on lavapipe: a render pass clears a texture, a copy brings
// it to a buffer, a map reads it back (the test readback). A refused Vulkan fails here: lavapipe is part of the
// set-up, and a silent Null adapter would pass every validation test while drawing nothing.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gpu/adapter.h"
#include "platform/gpu/device.h"
#include "platform/gpu/instance.h"
#include "platform/gpu/testing/readback.h"

namespace zplatform::gpu {
namespace {

// At 4 bytes per texel a row takes 64 * 4 = 256 bytes, exactly one copy stride, so this size needs
// no row padding. The readback test below covers padded rows.
constexpr uint32_t kSize = 64;
// Four different bytes, so that a swapped channel order or a lost alpha shows.
constexpr uint8_t kExpected[4] = {51, 102, 204, 153};

TEST(LavapipeRenderTest, ClearedTextureReadsBackExactly) {
  auto instance = CreateInstance();
  ASSERT_TRUE(instance.ok()) << instance.error().Text();
  auto adapter = RequestAdapter(instance->get(), Backend::kVulkan);
  ASSERT_TRUE(adapter.ok()) << adapter.error().Text()
                            << "\n(lavapipe comes with ./zantrel setup; the test needs "
                               "VK_DRIVER_FILES and LD_LIBRARY_PATH from its CMake properties)";
  auto info = GetAdapterInfo(adapter->get());
  ASSERT_TRUE(info.ok()) << info.error().Text();
  EXPECT_EQ(info->backend_type, WGPUBackendType_Vulkan);

  // Declared before the device because the error hook holds a reference to it: locals are
  // destroyed in reverse order, so the vector is still there while the device is released.
  std::vector<std::string> errors;
  DeviceOptions options;
  options.label = "lavapipe test";
  options.hooks.on_uncaptured_error = [&errors](WGPUErrorType, std::string_view message) {
    errors.emplace_back(message);
  };
  auto device = CreateDevice(instance->get(), adapter->get(), std::move(options));
  ASSERT_TRUE(device.ok()) << device.error().Text();

  WGPUTextureDescriptor texture_descriptor{};
  texture_descriptor.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
  texture_descriptor.dimension = WGPUTextureDimension_2D;
  texture_descriptor.size = {kSize, kSize, 1};
  texture_descriptor.format = WGPUTextureFormat_RGBA8Unorm;
  texture_descriptor.mipLevelCount = 1;
  texture_descriptor.sampleCount = 1;
  TextureHandle texture(wgpuDeviceCreateTexture(device->get(), &texture_descriptor));
  TextureViewHandle view(wgpuTextureCreateView(texture.get(), nullptr));

  CommandEncoderHandle encoder(wgpuDeviceCreateCommandEncoder(device->get(), nullptr));
  WGPURenderPassColorAttachment attachment{};
  attachment.view = view.get();
  // The zero-initialised struct would say slice 0, which is valid only for 3D textures. A 2D view
  // needs the undefined value here.
  attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  attachment.loadOp = WGPULoadOp_Clear;
  attachment.storeOp = WGPUStoreOp_Store;
  // Each byte divided by 255 gives the normalised clear colour (51 gives 0.2, 102 gives 0.4, 204
  // gives 0.8, 153 gives 0.6). The RGBA8Unorm format multiplies by 255 again, so the stored bytes
  // can be compared without a tolerance.
  attachment.clearValue = {kExpected[0] / 255.0, kExpected[1] / 255.0, kExpected[2] / 255.0,
                           kExpected[3] / 255.0};
  WGPURenderPassDescriptor pass_descriptor{};
  pass_descriptor.colorAttachmentCount = 1;
  pass_descriptor.colorAttachments = &attachment;
  RenderPassEncoderHandle pass(wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass_descriptor));
  // Nothing is drawn: the load operation alone writes the pixels. The pass must end before the
  // copy can be recorded on the same encoder.
  wgpuRenderPassEncoderEnd(pass.get());

  // Passing the encoder puts the clear and the copy in one command buffer, in that order.
  // ReadTexture finishes and submits it, so nothing more can be recorded on it afterwards.
  auto bytes = testing::ReadTexture(instance->get(), device->get(), texture.get(), kSize, kSize,
                                    4, encoder.get());
  ASSERT_TRUE(bytes.ok()) << bytes.error().Text();
  size_t wrong = 0;
  std::string first_wrong;
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) {
      // The rows come back packed, so pixel (3,2) starts at byte (2 * 64 + 3) * 4 = 524.
      const uint8_t* pixel = bytes->data() + (y * kSize + x) * 4;
      // The counter goes up only when the bytes differ, because the right side of the && is
      // skipped otherwise. Every wrong pixel is counted, but only the first is described, which
      // keeps a fully wrong image to one line of output.
      if (std::memcmp(pixel, kExpected, 4) != 0 && wrong++ == 0) {
        first_wrong = "(" + std::to_string(x) + "," + std::to_string(y) + ") = " +
                      std::to_string(pixel[0]) + " " + std::to_string(pixel[1]) + " " +
                      std::to_string(pixel[2]) + " " + std::to_string(pixel[3]);
      }
    }
  }
  EXPECT_EQ(wrong, 0u) << "first wrong pixel " << first_wrong;
  // The streamed message is evaluated only when the expectation fails, so front() is not called on
  // an empty vector.
  EXPECT_TRUE(errors.empty()) << errors.front();
}

// Rows that are not a multiple of the copy alignment come back packed, and a buffer range from
// an offset comes back as written: what every pixel test reads through.
TEST(LavapipeRenderTest, TestReadbackUnpadsRowsAndReadsBufferRanges) {
  auto instance = CreateInstance();
  ASSERT_TRUE(instance.ok()) << instance.error().Text();
  auto adapter = RequestAdapter(instance->get(), Backend::kVulkan);
  ASSERT_TRUE(adapter.ok()) << adapter.error().Text();
  auto device = CreateDevice(instance->get(), adapter->get(), DeviceOptions{});
  ASSERT_TRUE(device.ok()) << device.error().Text();
  QueueHandle queue(wgpuDeviceGetQueue(device->get()));

  constexpr uint32_t kWidth = 5, kHeight = 3;  // 20-byte rows, padded to 256 in the copy
  std::vector<uint8_t> texels(kWidth * kHeight * 4);
  // The values wrap modulo 256 (index 36 gives 253, index 37 gives 260, stored as 4). Because 7 is
  // odd, all 60 bytes differ, so a shifted row or a padding byte in the result cannot match by
  // chance.
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<uint8_t>(i * 7 + 1);
  WGPUTextureDescriptor texture_descriptor{};
  texture_descriptor.usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_CopySrc;
  texture_descriptor.dimension = WGPUTextureDimension_2D;
  texture_descriptor.size = {kWidth, kHeight, 1};
  // An integer format keeps the bytes as they are, with no normalising on the way.
  texture_descriptor.format = WGPUTextureFormat_RGBA8Uint;
  texture_descriptor.mipLevelCount = 1;
  texture_descriptor.sampleCount = 1;
  TextureHandle texture(wgpuDeviceCreateTexture(device->get(), &texture_descriptor));
  WGPUTexelCopyTextureInfo destination{};
  destination.texture = texture.get();
  destination.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferLayout layout{};
  // A queue write takes tightly packed rows. The 256-byte row stride is required only of copies
  // recorded on an encoder, such as the one ReadTexture makes.
  layout.bytesPerRow = kWidth * 4;
  layout.rowsPerImage = kHeight;
  const WGPUExtent3D extent{kWidth, kHeight, 1};
  wgpuQueueWriteTexture(queue.get(), &destination, texels.data(), texels.size(), &layout, &extent);
  // Without an encoder argument ReadTexture records the copy on one of its own. The queue write
  // was issued earlier on the same queue, so the copy sees its texels.
  auto read = testing::ReadTexture(instance->get(), device->get(), texture.get(), kWidth, kHeight);
  ASSERT_TRUE(read.ok()) << read.error().Text();
  // Vector equality also compares the sizes: 60 bytes are expected, not the 3 * 256 = 768 of the
  // padded buffer.
  EXPECT_EQ(*read, texels);

  WGPUBufferDescriptor buffer_descriptor{};
  buffer_descriptor.usage = WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc;
  buffer_descriptor.size = 64;
  BufferHandle buffer(wgpuDeviceCreateBuffer(device->get(), &buffer_descriptor));
  wgpuQueueWriteBuffer(queue.get(), buffer.get(), 0, texels.data(), 64);
  auto range = testing::ReadBuffer(instance->get(), device->get(), buffer.get(), 16, 24);
  ASSERT_TRUE(range.ok()) << range.error().Text();
  // An offset of 16 and a size of 24 select bytes 16 to 39 of the pattern. A read that ignored the
  // offset would start with 1 instead of 16 * 7 + 1 = 113.
  EXPECT_EQ(*range, std::vector<uint8_t>(texels.begin() + 16, texels.begin() + 40));
}

}  // namespace
}  // namespace zplatform::gpu

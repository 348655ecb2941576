// The pixel check both upscaler stand-ins must pass on lavapipe: a 64x64 checkerboard of 4-pixel
// cells upscaled to 128x96 with jitter (0.5, 0), read back and compared with a CPU reference of
// the stand-ins' mapping within 2/255.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/gpu/adapter.h"
#include "platform/gpu/device.h"
#include "platform/gpu/instance.h"
#include "platform/gpu/testing/readback.h"

namespace zantrel_host {

// Checks a real GPU upscale against arithmetic done on the CPU. SetUp opens a Vulkan device and
// uploads the checkerboard, and a derived test passes ExpectUpscaledCheckerboard a function that
// records its upscale from `color_` to `output_`. The bytes in `pixels_` serve both as the upload
// and as the source of the reference, so they must not change after SetUp.
class UpscalePixelTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kIn = 64;
  static constexpr uint32_t kOutW = 128;
  // The scale is 2 across but 1.5 down, so an upscale that mixes up the axes does not match.
  static constexpr uint32_t kOutH = 96;
  static constexpr float kJitterX = 0.5f;
  static constexpr float kJitterY = 0.0f;

  void SetUp() override {
    // A failed ASSERT leaves SetUp at once, and GoogleTest then skips the test body, so no test
    // runs on a half-made device.
    auto instance = zplatform::gpu::CreateInstance();
    ASSERT_TRUE(instance.ok()) << instance.error().Text();
    instance_ = std::move(instance).value();
    auto adapter =
        zplatform::gpu::RequestAdapter(instance_.get(), zplatform::gpu::Backend::kVulkan);
    ASSERT_TRUE(adapter.ok()) << adapter.error().Text();
    adapter_ = std::move(adapter).value();
    zplatform::gpu::DeviceOptions options;
    // Errors are gathered here and judged at the end of ExpectUpscaledCheckerboard, since the
    // callback itself does not fail the test.
    options.hooks.on_uncaptured_error = [this](WGPUErrorType, std::string_view message) {
      errors_.emplace_back(message);
    };
    auto device = zplatform::gpu::CreateDevice(instance_.get(), adapter_.get(), std::move(options));
    ASSERT_TRUE(device.ok()) << device.error().Text();
    device_ = std::move(device).value();
    queue_ = zplatform::gpu::QueueHandle(wgpuDeviceGetQueue(device_.get()));
    MakeTextures();
  }

  // Records the upscale of `color_` into `output_` on the encoder it is given.
  using Record = std::function<void(WGPUCommandEncoder encoder)>;

  // Runs `record`, reads the output back and compares every channel with the reference.
  void ExpectUpscaledCheckerboard(const Record& record) {
    zplatform::gpu::CommandEncoderHandle encoder(
        wgpuDeviceCreateCommandEncoder(device_.get(), nullptr));
    record(encoder.get());
    // The readback gets the same encoder, so it comes after the upscale in recording order;
    // `record` must leave the encoder open.
    auto bytes = zplatform::gpu::testing::ReadTexture(instance_.get(), device_.get(),
                                                      output_.get(), kOutW, kOutH, 4,
                                                      encoder.get());
    ASSERT_TRUE(bytes.ok()) << bytes.error().Text();
    // The bytes are indexed as tightly packed rows of 128 * 4 = 512 bytes, with no row padding.
    constexpr uint32_t kRow = kOutW * 4;
    size_t wrong = 0;
    std::string first;
    for (uint32_t y = 0; y < kOutH; ++y) {
      for (uint32_t x = 0; x < kOutW; ++x) {
        for (int c = 0; c < 4; ++c) {
          const double got = (*bytes)[y * kRow + x * 4 + c] / 255.0;
          const double want = Reference(x, y, c);
          // The count goes up only for a channel outside the tolerance, because && skips the
          // increment otherwise. Just the first mismatch is described, which keeps the message
          // short when the whole image is off.
          if (std::abs(got - want) > 2.0 / 255.0 && wrong++ == 0) {
            first = "(" + std::to_string(x) + "," + std::to_string(y) + ") channel " +
                    std::to_string(c) + ": " + std::to_string(got * 255) + " want " +
                    std::to_string(want * 255);
          }
        }
      }
    }
    EXPECT_EQ(wrong, 0u) << "first: " << first;
    // The message is evaluated only when the expectation fails, so front() is not reached on an
    // empty list.
    EXPECT_TRUE(errors_.empty()) << errors_.front();
  }

  // Declared first, released last.
  zplatform::gpu::InstanceHandle instance_;
  zplatform::gpu::AdapterHandle adapter_;
  zplatform::gpu::Device device_;
  zplatform::gpu::QueueHandle queue_;
  std::vector<std::string> errors_;
  std::vector<uint8_t> pixels_;
  zplatform::gpu::TextureHandle color_;   // kIn x kIn, sampled
  zplatform::gpu::TextureHandle output_;  // kOutW x kOutH, rgba8unorm storage

 private:
  void MakeTextures() {
    // The two colours differ in red, green and blue but share alpha 255, so the reference alpha is
    // 255 at every output texel.
    static constexpr uint8_t kCellA[4] = {230, 40, 120, 255};
    static constexpr uint8_t kCellB[4] = {20, 200, 60, 255};
    pixels_.assign(kIn * kIn * 4, 0);
    for (uint32_t y = 0; y < kIn; ++y) {
      for (uint32_t x = 0; x < kIn; ++x) {
        // Integer division makes the 4-pixel cells: (3,0) gives 0 + 0 and takes A, (4,0) gives 1 +
        // 0 and takes B, and (4,4) gives 1 + 1 and takes A again.
        const uint8_t* cell = ((x / 4 + y / 4) % 2 == 0) ? kCellA : kCellB;
        std::memcpy(&pixels_[(y * kIn + x) * 4], cell, 4);
      }
    }
    WGPUTextureDescriptor color_desc{};
    color_desc.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst;
    color_desc.dimension = WGPUTextureDimension_2D;
    color_desc.size = {kIn, kIn, 1};
    color_desc.format = WGPUTextureFormat_RGBA8Unorm;
    color_desc.mipLevelCount = 1;
    color_desc.sampleCount = 1;
    color_ = zplatform::gpu::TextureHandle(wgpuDeviceCreateTexture(device_.get(), &color_desc));
    WGPUTexelCopyTextureInfo upload{};
    upload.texture = color_.get();
    upload.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyBufferLayout layout{};
    layout.bytesPerRow = kIn * 4;
    layout.rowsPerImage = kIn;
    const WGPUExtent3D in_extent{kIn, kIn, 1};
    wgpuQueueWriteTexture(queue_.get(), &upload, pixels_.data(), pixels_.size(), &layout,
                          &in_extent);
    // Format, dimension, mip count and sample count carry over from the input; usage and size are
    // replaced. The upscaler writes the texture as storage, and the readback copies from it.
    WGPUTextureDescriptor out_desc = color_desc;
    out_desc.usage = WGPUTextureUsage_StorageBinding | WGPUTextureUsage_CopySrc;
    out_desc.size = {kOutW, kOutH, 1};
    output_ = zplatform::gpu::TextureHandle(wgpuDeviceCreateTexture(device_.get(), &out_desc));
  }

  // Output texel x reads input (x + 0.5) * in / out - 0.5 - jitter on each axis, bilinear
  // between the four texels around it, clamped to the edge.
  double Reference(uint32_t x, uint32_t y, int channel) const {
    // Adding 0.5 first makes the sum floating point, so no integer division takes place. For x = 8
    // this is 8.5 * 64 / 128 - 0.5 - 0.5 = 3.25, a quarter of the way from texel 3 to texel 4; in
    // the top row red is then 230 * 0.75 + 20 * 0.25 = 177.5.
    const double px = (x + 0.5) * kIn / kOutW - 0.5 - kJitterX;
    const double py = (y + 0.5) * kIn / kOutH - 0.5 - kJitterY;
    const double fx = std::floor(px), fy = std::floor(py);
    const double wx = px - fx, wy = py - fy;
    auto at = [&](double ix, double iy) {
      // Positions can fall outside the input: x = 0 maps to -0.75, so texels -1 and 0 are asked
      // for and both resolve to 0.
      const int cx = std::clamp(static_cast<int>(ix), 0, static_cast<int>(kIn) - 1);
      const int cy = std::clamp(static_cast<int>(iy), 0, static_cast<int>(kIn) - 1);
      return pixels_[(cy * kIn + cx) * 4 + channel] / 255.0;
    };
    const double top = at(fx, fy) * (1 - wx) + at(fx + 1, fy) * wx;
    const double bottom = at(fx, fy + 1) * (1 - wx) + at(fx + 1, fy + 1) * wx;
    return top * (1 - wy) + bottom * wy;
  }
};

}  // namespace zantrel_host

// One XeSS execute through the binding on lavapipe: the signed stand-in records its upscale on
// the host's encoder, and the read-back output matches a CPU reference of the same mapping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/src/upscale/vendor_sdk.h"
#include "host/src/upscale/xess.h"
#include "platform/gpu/adapter.h"
#include "platform/gpu/device.h"
#include "platform/gpu/future_wait.h"
#include "platform/gpu/instance.h"
#include "platform/gpu/string_view.h"
#include "platform/signature/trust.h"

namespace zantrel_host {
namespace {

namespace gpu = zplatform::gpu;

constexpr uint32_t kIn = 64;
constexpr uint32_t kOutW = 128;
constexpr uint32_t kOutH = 96;
constexpr float kJitterX = 0.5f;
constexpr float kJitterY = 0.0f;
constexpr uint8_t kCellA[4] = {230, 40, 120, 255};
constexpr uint8_t kCellB[4] = {20, 200, 60, 255};

// A checkerboard of 4-pixel cells.
std::vector<uint8_t> Checkerboard() {
  std::vector<uint8_t> pixels(kIn * kIn * 4);
  for (uint32_t y = 0; y < kIn; ++y) {
    for (uint32_t x = 0; x < kIn; ++x) {
      const uint8_t* cell = ((x / 4 + y / 4) % 2 == 0) ? kCellA : kCellB;
      std::memcpy(&pixels[(y * kIn + x) * 4], cell, 4);
    }
  }
  return pixels;
}

// The reference: output texel x reads input (x + 0.5) * in / out - 0.5 - jitter on each axis,
// bilinear between the four texels around it, clamped to the edge.
double Reference(const std::vector<uint8_t>& in, uint32_t x, uint32_t y, int channel) {
  const double px = (x + 0.5) * kIn / kOutW - 0.5 - kJitterX;
  const double py = (y + 0.5) * kIn / kOutH - 0.5 - kJitterY;
  const double fx = std::floor(px), fy = std::floor(py);
  const double wx = px - fx, wy = py - fy;
  auto at = [&](double ix, double iy) {
    const int cx = std::clamp(static_cast<int>(ix), 0, static_cast<int>(kIn) - 1);
    const int cy = std::clamp(static_cast<int>(iy), 0, static_cast<int>(kIn) - 1);
    return in[(cy * kIn + cx) * 4 + channel] / 255.0;
  };
  const double top = at(fx, fy) * (1 - wx) + at(fx + 1, fy) * wx;
  const double bottom = at(fx, fy + 1) * (1 - wx) + at(fx + 1, fy + 1) * wx;
  return top * (1 - wy) + bottom * wy;
}

struct MapReply {
  bool answered = false;
  WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Force32;
};

void OnMapped(WGPUMapAsyncStatus status, WGPUStringView, void* userdata1, void*) {
  auto reply = gpu::PendingReply<MapReply>::FromLibrary(userdata1);
  reply->answered = true;
  reply->status = status;
}

TEST(XessPixelTest, ExecuteUpscalesTheCheckerboardAtTheJitteredPosition) {
  const std::string log = ::testing::TempDir() + "xess-pixel-calls.log";
  ::setenv("ZANTREL_STANDIN_LOG", log.c_str(), 1);
  auto instance = gpu::CreateInstance();
  ASSERT_TRUE(instance.ok()) << instance.error().Text();
  auto adapter = gpu::RequestAdapter(instance->get(), gpu::Backend::kVulkan);
  ASSERT_TRUE(adapter.ok()) << adapter.error().Text();
  std::vector<std::string> errors;
  gpu::DeviceOptions options;
  options.hooks.on_uncaptured_error = [&errors](WGPUErrorType, std::string_view message) {
    errors.emplace_back(message);
  };
  auto device = gpu::CreateDevice(instance->get(), adapter->get(), std::move(options));
  ASSERT_TRUE(device.ok()) << device.error().Text();
  gpu::QueueHandle queue(wgpuDeviceGetQueue(device->get()));

  auto loaded = LoadXess(ZANTREL_TESTKEYS_DIR, zsig::BuiltInTrust());
  ASSERT_TRUE(loaded.ok()) << loaded.error().Text();
  Xess xess = std::move(loaded).value();
  auto made = XessCreate(xess, device->get(), 106, kOutW, kOutH, XessInitFlags(0));
  ASSERT_TRUE(made.ok()) << made.error().Text();
  XessState state{made->context};

  WGPUTextureDescriptor color_desc{};
  color_desc.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst;
  color_desc.dimension = WGPUTextureDimension_2D;
  color_desc.size = {kIn, kIn, 1};
  color_desc.format = WGPUTextureFormat_RGBA8Unorm;
  color_desc.mipLevelCount = 1;
  color_desc.sampleCount = 1;
  gpu::TextureHandle color(wgpuDeviceCreateTexture(device->get(), &color_desc));
  const std::vector<uint8_t> pixels = Checkerboard();
  WGPUTexelCopyTextureInfo upload{};
  upload.texture = color.get();
  upload.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferLayout layout{};
  layout.bytesPerRow = kIn * 4;
  layout.rowsPerImage = kIn;
  const WGPUExtent3D in_extent{kIn, kIn, 1};
  wgpuQueueWriteTexture(queue.get(), &upload, pixels.data(), pixels.size(), &layout, &in_extent);

  WGPUTextureDescriptor out_desc = color_desc;
  out_desc.usage = WGPUTextureUsage_StorageBinding | WGPUTextureUsage_CopySrc;
  out_desc.size = {kOutW, kOutH, 1};
  gpu::TextureHandle output(wgpuDeviceCreateTexture(device->get(), &out_desc));

  constexpr uint32_t kRow = kOutW * 4;  // a multiple of 256
  constexpr uint64_t kBytes = uint64_t{kRow} * kOutH;
  WGPUBufferDescriptor buffer_desc{};
  buffer_desc.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
  buffer_desc.size = kBytes;
  gpu::BufferHandle buffer(wgpuDeviceCreateBuffer(device->get(), &buffer_desc));

  gpu::CommandEncoderHandle encoder(wgpuDeviceCreateCommandEncoder(device->get(), nullptr));
  ZvXessExecuteParams params{};
  params.color_texture = color.get();
  params.output_texture = output.get();
  params.jitter_offset_x = kJitterX;
  params.jitter_offset_y = kJitterY;
  params.exposure_scale = 1.0f;
  params.input_width = kIn;
  params.input_height = kIn;
  const zb::Status done = XessExecute(xess, state, {device->get(), encoder.get()}, params, 0, 0);
  ASSERT_TRUE(done.ok()) << done.error().Text();

  WGPUTexelCopyTextureInfo source{};
  source.texture = output.get();
  source.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferInfo destination{};
  destination.layout.bytesPerRow = kRow;
  destination.layout.rowsPerImage = kOutH;
  destination.buffer = buffer.get();
  const WGPUExtent3D out_extent{kOutW, kOutH, 1};
  wgpuCommandEncoderCopyTextureToBuffer(encoder.get(), &source, &destination, &out_extent);
  gpu::CommandBufferHandle commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
  const WGPUCommandBuffer submitted[] = {commands.get()};
  wgpuQueueSubmit(queue.get(), 1, submitted);

  gpu::PendingReply<MapReply> pending;
  WGPUBufferMapCallbackInfo map_info{};
  map_info.mode = WGPUCallbackMode_WaitAnyOnly;
  map_info.callback = &OnMapped;
  map_info.userdata1 = pending.ForLibrary();
  const WGPUFuture mapped =
      wgpuBufferMapAsync(buffer.get(), WGPUMapMode_Read, 0, kBytes, map_info);
  ASSERT_TRUE(gpu::WaitFor(instance->get(), mapped, gpu::kRequestTimeout).ok());
  ASSERT_EQ(pending.reply().status, WGPUMapAsyncStatus_Success);
  const auto* bytes =
      static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(buffer.get(), 0, kBytes));
  ASSERT_NE(bytes, nullptr);
  size_t wrong = 0;
  std::string first;
  for (uint32_t y = 0; y < kOutH; ++y) {
    for (uint32_t x = 0; x < kOutW; ++x) {
      for (int c = 0; c < 4; ++c) {
        const double got = bytes[y * kRow + x * 4 + c] / 255.0;
        const double want = Reference(pixels, x, y, c);
        if (std::abs(got - want) > 2.0 / 255.0 && wrong++ == 0) {
          first = "(" + std::to_string(x) + "," + std::to_string(y) + ") channel " +
                  std::to_string(c) + ": " + std::to_string(got * 255) + " want " +
                  std::to_string(want * 255);
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0u) << "first: " << first;
  wgpuBufferUnmap(buffer.get());
  EXPECT_TRUE(errors.empty()) << errors.front();
  XessDestroy(xess, state);
  ::unsetenv("ZANTREL_STANDIN_LOG");
}

}  // namespace
}  // namespace zantrel_host

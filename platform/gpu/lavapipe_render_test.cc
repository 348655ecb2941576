// Pixels through the Vulkan back end on lavapipe: a render pass clears a texture, a copy brings
// it to a buffer, a map reads it back. A refused Vulkan fails here: lavapipe is part of the
// set-up, and a silent Null adapter would pass every validation test while drawing nothing.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gpu/adapter.h"
#include "platform/gpu/device.h"
#include "platform/gpu/future_wait.h"
#include "platform/gpu/instance.h"
#include "platform/gpu/string_view.h"

namespace zplatform::gpu {
namespace {

constexpr uint32_t kSize = 64;
constexpr uint32_t kBytesPerRow = kSize * 4;  // a multiple of the 256-byte copy alignment
constexpr uint64_t kBufferSize = uint64_t{kBytesPerRow} * kSize;
// Four different bytes, so that a swapped channel order or a lost alpha shows.
constexpr uint8_t kExpected[4] = {51, 102, 204, 153};

struct MapReply {
  bool answered = false;
  WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Force32;
  std::string message;
};

void OnMapped(WGPUMapAsyncStatus status, WGPUStringView message, void* userdata1,
              void* /*userdata2*/) {
  auto reply = PendingReply<MapReply>::FromLibrary(userdata1);
  reply->answered = true;
  reply->status = status;
  reply->message = std::string(ToStringView(message));
}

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

  std::vector<std::string> errors;
  DeviceOptions options;
  options.label = "lavapipe test";
  options.hooks.on_uncaptured_error = [&errors](WGPUErrorType, std::string_view message) {
    errors.emplace_back(message);
  };
  auto device = CreateDevice(instance->get(), adapter->get(), std::move(options));
  ASSERT_TRUE(device.ok()) << device.error().Text();
  QueueHandle queue(wgpuDeviceGetQueue(device->get()));

  WGPUTextureDescriptor texture_descriptor{};
  texture_descriptor.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
  texture_descriptor.dimension = WGPUTextureDimension_2D;
  texture_descriptor.size = {kSize, kSize, 1};
  texture_descriptor.format = WGPUTextureFormat_RGBA8Unorm;
  texture_descriptor.mipLevelCount = 1;
  texture_descriptor.sampleCount = 1;
  TextureHandle texture(wgpuDeviceCreateTexture(device->get(), &texture_descriptor));
  TextureViewHandle view(wgpuTextureCreateView(texture.get(), nullptr));

  WGPUBufferDescriptor buffer_descriptor{};
  buffer_descriptor.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
  buffer_descriptor.size = kBufferSize;
  BufferHandle buffer(wgpuDeviceCreateBuffer(device->get(), &buffer_descriptor));

  CommandEncoderHandle encoder(wgpuDeviceCreateCommandEncoder(device->get(), nullptr));
  WGPURenderPassColorAttachment attachment{};
  attachment.view = view.get();
  attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  attachment.loadOp = WGPULoadOp_Clear;
  attachment.storeOp = WGPUStoreOp_Store;
  attachment.clearValue = {kExpected[0] / 255.0, kExpected[1] / 255.0, kExpected[2] / 255.0,
                           kExpected[3] / 255.0};
  WGPURenderPassDescriptor pass_descriptor{};
  pass_descriptor.colorAttachmentCount = 1;
  pass_descriptor.colorAttachments = &attachment;
  RenderPassEncoderHandle pass(wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass_descriptor));
  wgpuRenderPassEncoderEnd(pass.get());

  WGPUTexelCopyTextureInfo source{};
  source.texture = texture.get();
  source.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferInfo destination{};
  destination.layout.bytesPerRow = kBytesPerRow;
  destination.layout.rowsPerImage = kSize;
  destination.buffer = buffer.get();
  const WGPUExtent3D extent{kSize, kSize, 1};
  wgpuCommandEncoderCopyTextureToBuffer(encoder.get(), &source, &destination, &extent);
  CommandBufferHandle commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
  const WGPUCommandBuffer submitted[] = {commands.get()};
  wgpuQueueSubmit(queue.get(), 1, submitted);

  PendingReply<MapReply> pending;
  WGPUBufferMapCallbackInfo map_info{};
  map_info.mode = WGPUCallbackMode_WaitAnyOnly;
  map_info.callback = &OnMapped;
  map_info.userdata1 = pending.ForLibrary();
  const WGPUFuture mapped = wgpuBufferMapAsync(buffer.get(), WGPUMapMode_Read, 0, kBufferSize,
                                               map_info);
  const zb::Status waited = WaitFor(instance->get(), mapped, kRequestTimeout);
  ASSERT_TRUE(waited.ok()) << waited.error().Text();
  ASSERT_TRUE(pending.reply().answered);
  ASSERT_EQ(pending.reply().status, WGPUMapAsyncStatus_Success) << pending.reply().message;

  const auto* bytes =
      static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(buffer.get(), 0, kBufferSize));
  ASSERT_NE(bytes, nullptr);
  size_t wrong = 0;
  std::string first_wrong;
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) {
      const uint8_t* pixel = bytes + y * kBytesPerRow + x * 4;
      if (std::memcmp(pixel, kExpected, 4) != 0 && wrong++ == 0) {
        first_wrong = "(" + std::to_string(x) + "," + std::to_string(y) + ") = " +
                      std::to_string(pixel[0]) + " " + std::to_string(pixel[1]) + " " +
                      std::to_string(pixel[2]) + " " + std::to_string(pixel[3]);
      }
    }
  }
  EXPECT_EQ(wrong, 0u) << "first wrong pixel " << first_wrong;
  wgpuBufferUnmap(buffer.get());
  EXPECT_TRUE(errors.empty()) << errors.front();
}

}  // namespace
}  // namespace zplatform::gpu

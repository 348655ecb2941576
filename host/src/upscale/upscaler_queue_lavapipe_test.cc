// The upscalers' command ring on lavapipe with "timestamp-query": real timestamps come back one
// ring turn later, through the slot's resolve, copy and mapped read-back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/src/upscale/upscaler_queue.h"
#include "platform/gpu/adapter.h"
#include "platform/gpu/device.h"
#include "platform/gpu/instance.h"

namespace zantrel_host {
namespace {

// Runs nine calls through the command ring on a Vulkan device, each clearing the same texture, and
// expects the ninth answer to carry a positive time for the owner of the first call. The adapter
// must offer timestamp queries, otherwise the test is skipped. Library errors that no error scope
// takes gather in one vector through the device's hook, and there must still be none at the end.
TEST(UpscalerQueueLavapipeTest, TheNinthCallCarriesTheFirstCallsMeasuredTime) {
  auto instance = zplatform::gpu::CreateInstance();
  ASSERT_TRUE(instance.ok()) << instance.error().Text();
  auto adapter = zplatform::gpu::RequestAdapter(instance->get(), zplatform::gpu::Backend::kVulkan);
  ASSERT_TRUE(adapter.ok()) << adapter.error().Text();
  if (!wgpuAdapterHasFeature(adapter->get(), WGPUFeatureName_TimestampQuery)) {
    GTEST_SKIP() << "lavapipe offers no timestamp queries here";
  }
  // Declared before the device, whose hook refers to it, so a message delivered while the device
  // is torn down still finds it alive.
  std::vector<std::string> errors;
  zplatform::gpu::DeviceOptions options;
  options.features = {WGPUFeatureName_TimestampQuery};
  options.hooks.on_uncaptured_error = [&errors](WGPUErrorType, std::string_view message) {
    errors.emplace_back(message);
  };
  auto device = zplatform::gpu::CreateDevice(instance->get(), adapter->get(), std::move(options));
  ASSERT_TRUE(device.ok()) << device.error().Text();

  // Real work between the two timestamps: clearing a texture the size of a frame.
  WGPUTextureDescriptor desc{};
  desc.usage = WGPUTextureUsage_RenderAttachment;
  desc.dimension = WGPUTextureDimension_2D;
  desc.size = {1280, 720, 1};
  desc.format = WGPUTextureFormat_RGBA8Unorm;
  desc.mipLevelCount = 1;
  desc.sampleCount = 1;
  zplatform::gpu::TextureHandle target(wgpuDeviceCreateTexture(device->get(), &desc));
  zplatform::gpu::TextureViewHandle view(wgpuTextureCreateView(target.get(), nullptr));
  const RecordStep clear = [&view](const ZvCommandList& list) {
    WGPURenderPassColorAttachment color{};
    color.view = view.get();
    // A zeroed field would mean slice 0, which WebGPU refuses for a view that is not 3D.
    color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    color.loadOp = WGPULoadOp_Clear;
    color.storeOp = WGPUStoreOp_Store;
    color.clearValue = {0.25, 0.5, 0.75, 1.0};
    WGPURenderPassDescriptor pass_desc{};
    pass_desc.colorAttachmentCount = 1;
    pass_desc.colorAttachments = &color;
    zplatform::gpu::RenderPassEncoderHandle pass(
        wgpuCommandEncoderBeginRenderPass(list.encoder, &pass_desc));
    // The ring goes on recording in this encoder after the step, so the pass must be closed before
    // the step returns.
    wgpuRenderPassEncoderEnd(pass.get());
    return zb::Ok();
  };

  auto made = UpscalerQueue::Create(device->get());
  ASSERT_TRUE(made.ok()) << made.error().Text();
  UpscalerQueue queue = std::move(made).value();
  ASSERT_TRUE(queue.timestamps());
  // These eight calls take each slot for the first time, so there is no earlier call to report.
  for (uint32_t id = 1; id <= 8; ++id) {
    auto answer = queue.Run(QueueOwnerKind::kUpscaler, id, {}, clear);
    ASSERT_TRUE(answer.ok()) << answer.error().Text();
    EXPECT_FALSE(answer->has_value());
  }
  auto ninth = queue.Run(QueueOwnerKind::kUpscaler, 9, {}, clear);
  ASSERT_TRUE(ninth.ok()) << ninth.error().Text();
  ASSERT_TRUE(ninth->has_value()) << "no time for the first call";
  // Call 9 lands on slot (9 - 1) mod 8 = 0, which call 1 used.
  EXPECT_EQ((*ninth)->owner_id, 1u);
  EXPECT_GT((*ninth)->gpu_ms, 0.0);
  EXPECT_TRUE(errors.empty()) << errors.front();
}

}  // namespace
}  // namespace zantrel_host

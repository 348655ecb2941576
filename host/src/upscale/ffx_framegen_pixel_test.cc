// The frame-generation stand-in's in-between frames on lavapipe, driven through the FidelityFX
// binding as the host drives it: a pattern moving 4 pixels a frame with its motion, each
// generated frame read back from the present callback and compared with a CPU reference of
// G(x) = (previous(x + m/2) + current(x - m/2)) / 2 within 2/255.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/src/upscale/ffx_context.h"
#include "host/src/upscale/ffx_dispatch.h"
#include "host/src/upscale/ffx_framegen_standin_fixture.h"
#include "host/src/upscale/ffx_resource.h"
#include "host/src/upscale/vendor_sdk.h"
#include "platform/gpu/adapter.h"
#include "platform/gpu/device.h"
#include "platform/gpu/instance.h"
#include "platform/gpu/testing/readback.h"
#include "platform/present/headless/headless_output.h"
#include "platform/present/present_target.h"
#include "host/src/upscale/framegen_reference_fixture.h"
#include "platform/signature/trust.h"
#include "platform/vendor/present/vendor_present.h"

namespace zantrel_host {
namespace {

namespace gpu = zplatform::gpu;

using namespace framegen_reference;

class FramegenPixelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto instance = gpu::CreateInstance();
    ASSERT_TRUE(instance.ok()) << instance.error().Text();
    instance_ = std::move(instance).value();
    auto adapter = gpu::RequestAdapter(instance_.get(), gpu::Backend::kVulkan);
    ASSERT_TRUE(adapter.ok()) << adapter.error().Text();
    adapter_ = std::move(adapter).value();
    gpu::DeviceOptions options;
    options.hooks.on_uncaptured_error = [this](WGPUErrorType, std::string_view message) {
      std::lock_guard lock(mutex_);
      errors_.emplace_back(message);
    };
    auto device = gpu::CreateDevice(instance_.get(), adapter_.get(), std::move(options));
    ASSERT_TRUE(device.ok()) << device.error().Text();
    device_ = std::move(device).value();
    queue_ = gpu::QueueHandle(wgpuDeviceGetQueue(device_.get()));
    auto loaded = LoadFfx(ZANTREL_TESTKEYS_DIR, zsig::BuiltInTrust());
    ASSERT_TRUE(loaded.ok()) << loaded.error().Text();
    ffx_ = std::move(loaded).value();
  }

  void TearDown() override {
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(errors_.empty()) << errors_.front();
  }

  gpu::TextureHandle MakeTexture(WGPUTextureFormat format, WGPUTextureUsage usage) {
    WGPUTextureDescriptor desc{};
    desc.usage = usage;
    desc.dimension = WGPUTextureDimension_2D;
    desc.size = {kWidth, kHeight, 1};
    desc.format = format;
    desc.mipLevelCount = 1;
    desc.sampleCount = 1;
    return gpu::TextureHandle(wgpuDeviceCreateTexture(device_.get(), &desc));
  }

  void Write(WGPUTexture texture, const void* data, uint32_t bytes_per_texel) {
    WGPUTexelCopyTextureInfo destination{};
    destination.texture = texture;
    destination.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyBufferLayout layout{};
    layout.bytesPerRow = kWidth * bytes_per_texel;
    layout.rowsPerImage = kHeight;
    const WGPUExtent3D size{kWidth, kHeight, 1};
    wgpuQueueWriteTexture(queue_.get(), &destination, data,
                          size_t{kWidth} * kHeight * bytes_per_texel, &layout, &size);
  }

  struct Case {
    const char* name;
    float motion_px;           // the motion each prepare hands over, along x
    uint64_t reset_frame;      // the frame whose prepare asks for a reset (0: none)
    uint64_t unprepared_frame = 0;  // a frame presented without a prepare (0: none)
    uint64_t off_frame = 0;         // a frame presented with generation off (0: none)
  };

  // Runs kFrames frames with generation on; the generated frames, read back, by frame id.
  std::map<uint64_t, Image> Run(const Case& c) {
    const FfxApi& api = ffx_->api;
    zpresent::PresentTargetDesc target_desc;
    target_desc.format = WGPUTextureFormat_RGBA8Unorm;
    target_desc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopyDst;
    target_desc.width = kWidth;
    target_desc.height = kHeight;
    auto target = zpresent::PresentTarget::Create(
        device_.get(), target_desc, std::make_unique<zpresent::HeadlessOutput>(), {});
    EXPECT_TRUE(target.ok()) << target.error().Text();
    if (!target.ok()) return {};
    ZvPresentTarget* exported = zvendor::ExportPresentTarget(*target);
    auto swapchain = FfxCreateSwapchainWrap(api, exported, device_.get());
    exported->table->Release(exported);
    EXPECT_TRUE(swapchain.ok()) << swapchain.error().Text();
    if (!swapchain.ok()) return {};
    auto made = FfxCreateFramegen(api, device_.get(), 0, {kWidth, kHeight}, {kWidth, kHeight}, 0);
    EXPECT_TRUE(made.ok());
    if (!made.ok()) return {};
    ZvFfxContext framegen = *made;

    // The present callback copies each generated frame into a texture of the test's.
    std::map<uint64_t, gpu::TextureHandle> captures;
    for (uint64_t id = 1; id <= kFrames; ++id) {
      captures[id] = MakeTexture(WGPUTextureFormat_RGBA8Unorm,
                                 WGPUTextureUsage_CopyDst | WGPUTextureUsage_CopySrc);
    }
    FramegenRecorder recorder(api, &framegen);
    recorder.set_on_show([&](const ZvFfxPresentCallbackDesc& desc) {
      if (!desc.is_generated_frame) return;
      WGPUTexelCopyTextureInfo source{};
      source.texture = desc.current_back_buffer.resource;
      source.aspect = WGPUTextureAspect_All;
      WGPUTexelCopyTextureInfo destination{};
      destination.texture = captures.at(desc.frame_id).get();
      destination.aspect = WGPUTextureAspect_All;
      const WGPUExtent3D size{kWidth, kHeight, 1};
      wgpuCommandEncoderCopyTextureToTexture(desc.command_list->encoder, &source, &destination,
                                             &size);
    });

    // Motion: uv offset from the current frame to the previous one.
    std::vector<float> motion_data(size_t{kWidth} * kHeight * 2, 0.0f);
    for (size_t i = 0; i < motion_data.size(); i += 2) motion_data[i] = c.motion_px / kWidth;
    gpu::TextureHandle motion = MakeTexture(WGPUTextureFormat_RG32Float,
                                            WGPUTextureUsage_TextureBinding |
                                                WGPUTextureUsage_CopyDst);
    Write(motion.get(), motion_data.data(), 8);
    gpu::TextureHandle depth =
        MakeTexture(WGPUTextureFormat_R32Float, WGPUTextureUsage_TextureBinding);

    for (uint64_t id = 1; id <= kFrames; ++id) {
      ZvFfxConfigureFramegenDesc configure =
          recorder.Configure(swapchain->object.get(), id != c.off_frame, id);
      EXPECT_TRUE(FfxConfigureFramegen(api, framegen, configure).ok());
      gpu::CommandEncoderHandle encoder(wgpuDeviceCreateCommandEncoder(device_.get(), nullptr));
      ZvFfxDispatchFramegenPrepareDesc prepare{};
      prepare.frame_id = id;
      prepare.render_size = {kWidth, kHeight};
      prepare.motion_vector_scale = {float(kWidth), float(kHeight)};
      prepare.reset = id == c.reset_frame;
      prepare.depth = FfxResource(depth.get(), ZV_FFX_RESOURCE_STATE_COMPUTE_READ);
      prepare.motion_vectors = FfxResource(motion.get(), ZV_FFX_RESOURCE_STATE_COMPUTE_READ);
      if (id != c.unprepared_frame) {
        EXPECT_TRUE(
            FfxDispatchFramegenPrepare(api, framegen, {device_.get(), encoder.get()}, prepare)
                .ok());
      }
      WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder.get(), nullptr);
      wgpuQueueSubmit(queue_.get(), 1, &commands);
      wgpuCommandBufferRelease(commands);

      // The game renders into the swap chain's back buffer, then presents.
      auto buffer = swapchain->swapchain->GetBuffer(swapchain->swapchain->CurrentBackBufferIndex());
      EXPECT_TRUE(buffer.ok());
      if (!buffer.ok()) break;
      const Image image = FrameImage(id);
      Write(buffer->get(), image.data(), 4);
      EXPECT_TRUE(swapchain->swapchain->Present(0, 0).ok());
    }
    FfxWaitForPresents(api, swapchain->context);

    std::map<uint64_t, Image> generated;
    for (auto& [id, texture] : captures) {
      if (id == c.off_frame) continue;
      auto bytes = gpu::testing::ReadTexture(instance_.get(), device_.get(), texture.get(),
                                             kWidth, kHeight, 4);
      EXPECT_TRUE(bytes.ok()) << bytes.error().Text();
      if (bytes.ok()) generated[id] = std::move(bytes).value();
    }
    EXPECT_EQ(recorder.shown().size(), 2 * kFrames - (c.off_frame != 0 ? 1 : 0));
    FfxDestroy(api, framegen);
    FfxDestroy(api, swapchain->context);
    return generated;
  }

  gpu::InstanceHandle instance_;
  gpu::AdapterHandle adapter_;
  gpu::Device device_;
  gpu::QueueHandle queue_;
  SharedFfx ffx_;
  std::mutex mutex_;
  std::vector<std::string> errors_;  // guarded by mutex_
};

TEST_F(FramegenPixelTest, TheInBetweenFrameFollowsTheFormula) {
  const Case cases[] = {
      // The pattern moves right, so each pixel came from kStep to its left.
      {"moving with its motion", -float(kStep), 0},
      {"zero motion: the plain average", 0.0f, 0},
      {"a reset: this frame", -float(kStep), 2},
      // Frame 2 goes out without its prepare, frame 3 follows it as usual.
      {"no prepare: this frame", -float(kStep), 0, 2},
      // Frame 3 has no previous real frame to generate from: frame 2 went out without one.
      {"after a frame without generation: this frame", -float(kStep), 0, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::map<uint64_t, Image> generated = Run(c);
    ASSERT_EQ(generated.size(), kFrames - (c.off_frame != 0 ? 1 : 0));
    // No previous frame: the first generated frame is the first real one.
    EXPECT_EQ(Compare(generated.at(1), FrameImage(1)), "");
    for (uint64_t id = 2; id <= kFrames; ++id) {
      if (id == c.off_frame) continue;
      SCOPED_TRACE("frame " + std::to_string(id));
      const bool itself = id == c.reset_frame || id == c.unprepared_frame || id == c.off_frame + 1;
      const Image want = itself ? FrameImage(id)
                                : Reference(FrameImage(id - 1), FrameImage(id), c.motion_px);
      EXPECT_EQ(Compare(generated.at(id), want), "");
    }
  }
  // With its motion the in-between frame is the pattern half a step on, away from the edges.
  const Image halfway = Reference(FrameImage(1), FrameImage(2), -float(kStep));
  for (uint32_t x = kStep; x + kStep < kWidth; ++x) {
    ASSERT_EQ(halfway[x * 4], Pattern(x + kStep / 2, 0, 0, 2)) << x;
  }
}

}  // namespace
}  // namespace zantrel_host

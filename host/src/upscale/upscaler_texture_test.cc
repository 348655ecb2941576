/*
 * Checks the shared texture helpers on the Null back end, where devices, queues and textures can
 * be made without a GPU. The fixture makes one device and queue and counts the drains asked of it.
 * The tests then look at two rules: when a raw texture is given out, and which usages the
 * transitions accept for inputs and outputs, down to the exact error text.
 */
#include "host/src/upscale/upscaler_texture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gpu/null_backend_fixture.h"

namespace zantrel_host {
namespace {

using zplatform::gpu::TextureHandle;

class UpscalerTextureTest : public zplatform::gpu::NullBackendTest {
 protected:
  void SetUp() override {
    NullBackendTest::SetUp();
    device_ = MakeDevice();
    queue_.reset(wgpuDeviceGetQueue(device_.get()));
  }

  // Makes an 8x8 RGBA8 texture with one mip level, so that the usage is the one thing that differs
  // between cases.
  TextureHandle Texture(WGPUTextureUsage usage) {
    WGPUTextureDescriptor desc{};
    desc.usage = usage;
    desc.dimension = WGPUTextureDimension_2D;
    desc.size = {8, 8, 1};
    desc.format = WGPUTextureFormat_RGBA8Unorm;
    desc.mipLevelCount = 1;
    desc.sampleCount = 1;
    return TextureHandle(wgpuDeviceCreateTexture(device_.get(), &desc));
  }

  // The drain captures the fixture by pointer and counts its runs, so the result must not outlive
  // the test.
  TransitionDevice Target() {
    return {instance_.get(), device_.get(), queue_.get(), [this] { ++drains_; }};
  }

  zplatform::gpu::Device device_;
  zplatform::gpu::QueueHandle queue_;
  int drains_ = 0;
};

TEST_F(UpscalerTextureTest, RawTextureIsNoneOnceDestroyed) {
  UpscalerTexture texture{Texture(WGPUTextureUsage_TextureBinding), false, "color"};
  TextureHandle raw = RawTexture(texture);
  EXPECT_EQ(raw.get(), texture.texture.get());
  raw.reset();  // the added reference went, the handle's stays
  EXPECT_EQ(wgpuTextureGetWidth(texture.texture.get()), 8u);
  // The mark alone decides here: the texture is still alive and still referenced, yet no raw
  // handle comes back.
  texture.destroyed = true;
  EXPECT_FALSE(RawTexture(texture));
  EXPECT_FALSE(RawTexture(UpscalerTexture{}));
}

TEST_F(UpscalerTextureTest, TransitionsCheckTheUsagesTheStatesNeed) {
  const WGPUTextureUsage kSampled = WGPUTextureUsage_TextureBinding;
  const WGPUTextureUsage kStorage = WGPUTextureUsage_StorageBinding;
  const WGPUTextureUsage kRender = WGPUTextureUsage_RenderAttachment;
  struct Case {
    const char* what;
    WGPUTextureUsage input;
    WGPUTextureUsage output;
    std::string error;  // empty: success
  };
  // The hexadecimal usages are the flags combined: 0x14 is TEXTURE_BINDING (0x4) with
  // RENDER_ATTACHMENT (0x10), and 0x8 is STORAGE_BINDING alone. Extra flags do no harm, as the
  // first case shows.
  const std::vector<Case> cases = {
      {"usable", kSampled | kRender, kStorage | kRender, ""},
      {"output without STORAGE_BINDING", kSampled, kSampled | kRender,
       "transition (texture usages: inputs TEXTURE_BINDING, output STORAGE_BINDING): texture "
       "\"out\" with usage 0x14 lacks STORAGE_BINDING"},
      {"input without TEXTURE_BINDING", kStorage, kStorage,
       "transition (texture usages: inputs TEXTURE_BINDING, output STORAGE_BINDING): texture "
       "\"in\" with usage 0x8 lacks TEXTURE_BINDING"},
  };
  for (const Case& c : cases) {
    TextureHandle input = Texture(c.input);
    TextureHandle output = Texture(c.output);
    const TransitionTexture inputs[] = {{input.get(), "in"}};
    const TransitionTexture outputs[] = {{output.get(), "out"}};
    const int drains = drains_;
    const zb::Status status = UpscalerTransitions(Target(), inputs, outputs);
    EXPECT_EQ(drains_, drains + 1) << c.what;  // drained first, whatever follows
    if (c.error.empty()) {
      EXPECT_TRUE(status.ok()) << c.what << ": " << status.error().message;
    } else {
      // Asserted rather than expected, since the next line reads the error and a successful status
      // has none.
      ASSERT_FALSE(status.ok()) << c.what;
      EXPECT_EQ(status.error().message, c.error) << c.what;
    }
  }
}

}  // namespace
}  // namespace zantrel_host

// FidelityFX resource descriptions of real textures on the Null back end.
#include "host/src/upscale/ffx_resource.h"

#include <gtest/gtest.h>

#include "host/src/presentation/dxgi_format.h"
#include "platform/gpu/null_backend_fixture.h"

namespace zantrel_host {
namespace {

namespace gpu = zplatform::gpu;

class FfxResourceTest : public gpu::NullBackendTest {};

// Each row creates a real texture and compares every described field. Expected usage is a bit sum:
// 2 for storage, 4 for a depth target, and 36 for depth with stencil (4 + 32). The same depth
// format appears with and without sampling because adding the sampled usage switches it to a
// typeless DXGI code, which drops the depth bits and can change the surface format, as from 28 to
// 37 for Depth32Float.
TEST_F(FfxResourceTest, DescribesTexturesAsTheDirect3DBackEndWouldMakeThem) {
  gpu::Device device = MakeDevice();
  constexpr WGPUTextureUsage kSampled = WGPUTextureUsage_TextureBinding;
  constexpr WGPUTextureUsage kTarget = WGPUTextureUsage_RenderAttachment;
  const struct {
    const char* what;
    WGPUTextureFormat format;
    WGPUTextureUsage usage;
    uint32_t layers;
    uint32_t ffx_format;
    uint32_t ffx_usage;
  } cases[] = {
      {"colour", WGPUTextureFormat_RGBA8Unorm, kSampled, 1, 10, 0},
      {"sRGB colour", WGPUTextureFormat_RGBA8UnormSrgb, kSampled, 1, 12, 0},
      {"storage output", WGPUTextureFormat_RGBA8Unorm,
       kSampled | WGPUTextureUsage_StorageBinding, 1, 10, 2},
      {"half-float storage", WGPUTextureFormat_RGBA16Float, WGPUTextureUsage_StorageBinding, 2,
       4, 2},
      {"motion vectors", WGPUTextureFormat_RG16Float, kSampled, 1, 18, 0},
      {"BGRA", WGPUTextureFormat_BGRA8Unorm, kSampled, 1, 14, 0},
      {"packed float", WGPUTextureFormat_RG11B10Ufloat, kSampled, 1, 16, 0},
      {"depth32 target", WGPUTextureFormat_Depth32Float, kTarget, 1, 28, 4},
      {"depth32 sampled", WGPUTextureFormat_Depth32Float, kTarget | kSampled, 1, 37, 0},
      {"depth24 sampled", WGPUTextureFormat_Depth24Plus, kTarget | kSampled, 1, 37, 0},
      {"depth-stencil target", WGPUTextureFormat_Depth24PlusStencil8, kTarget, 1, 28, 36},
      {"depth-stencil sampled", WGPUTextureFormat_Depth24PlusStencil8, kTarget | kSampled, 1, 28,
       0},
      {"depth16 target", WGPUTextureFormat_Depth16Unorm, kTarget, 1, 23, 4},
      {"depth16 sampled", WGPUTextureFormat_Depth16Unorm, kTarget | kSampled, 1, 34, 0},
      {"no DXGI counterpart", WGPUTextureFormat_RGBA32Sint, kSampled, 1, 0, 0},
  };
  // Width, height and mip count are the same for all rows, and width differs from height so that
  // swapped fields would fail. The layer count comes from the row; the half-float row uses 2.
  for (const auto& c : cases) {
    WGPUTextureDescriptor desc{};
    desc.usage = c.usage;
    desc.dimension = WGPUTextureDimension_2D;
    desc.size = {64, 32, c.layers};
    desc.format = c.format;
    desc.mipLevelCount = 2;
    desc.sampleCount = 1;
    gpu::TextureHandle texture(wgpuDeviceCreateTexture(device.get(), &desc));
    // A null texture would make the getters below meaningless, so this stops the test, while the
    // later checks carry on and name the row they failed on.
    ASSERT_TRUE(texture) << c.what;
    const ZvFfxResource r = FfxResource(texture.get(), ZV_FFX_RESOURCE_STATE_COMPUTE_READ);
    EXPECT_EQ(r.resource, texture.get()) << c.what;
    EXPECT_EQ(r.description.type, 2u) << c.what;
    EXPECT_EQ(r.description.format, c.ffx_format) << c.what;
    EXPECT_EQ(r.description.width, 64u) << c.what;
    EXPECT_EQ(r.description.height, 32u) << c.what;
    EXPECT_EQ(r.description.depth_or_array_size, c.layers) << c.what;
    EXPECT_EQ(r.description.mip_count, 2u) << c.what;
    EXPECT_EQ(r.description.flags, 0u) << c.what;
    EXPECT_EQ(r.description.usage, c.ffx_usage) << c.what;
    EXPECT_EQ(r.state, 12u) << c.what;
  }
}

// Checks the format helpers that the resource description builds on, without a device. The linear
// form maps an sRGB code to its plain one (29 to 28, 91 to 87) and leaves others alone (10 stays
// 10).
TEST(DxgiFormat, TypedTypelessAndLinearCodes) {
  EXPECT_EQ(DxgiFormatOf(WGPUTextureFormat_RGBA8UnormSrgb), 29u);
  EXPECT_EQ(DxgiLinearFormat(29), 28u);
  EXPECT_EQ(DxgiLinearFormat(91), 87u);
  EXPECT_EQ(DxgiLinearFormat(10), 10u);
  EXPECT_EQ(DxgiFormatOf(WGPUTextureFormat_Depth32FloatStencil8), 20u);
  // A sampled depth-stencil texture becomes typeless, 19 in place of 20, while the sampled colour
  // format below keeps its typed code 41.
  EXPECT_EQ(DxgiTextureFormatOf(WGPUTextureFormat_Depth32FloatStencil8,
                                WGPUTextureUsage_TextureBinding),
            19u);
  EXPECT_EQ(DxgiTextureFormatOf(WGPUTextureFormat_R32Float, WGPUTextureUsage_TextureBinding),
            41u);
  EXPECT_EQ(DxgiFormatOf(WGPUTextureFormat_Undefined), 0u);
  // A code with no case in the switch falls through to its default, 0.
  EXPECT_EQ(FfxSurfaceFormat(12345), 0u);
  // Core formats are found by index, extension formats (0x50000 on) by search; both ends of
  // each, and values with no row.
  const struct {
    WGPUTextureFormat format;
    uint32_t dxgi;
  } rows[] = {
      {WGPUTextureFormat_R8Unorm, 61},      {WGPUTextureFormat_Depth32FloatStencil8, 20},
      {WGPUTextureFormat_R16Unorm, 56},     {WGPUTextureFormat_RGBA16Unorm, 11},
      {WGPUTextureFormat_Stencil8, 0},      {WGPUTextureFormat_BC1RGBAUnorm, 0},
      {WGPUTextureFormat_Force32, 0},
  };
  for (const auto& r : rows) EXPECT_EQ(DxgiFormatOf(r.format), r.dxgi) << r.format;
}

}  // namespace
}  // namespace zantrel_host

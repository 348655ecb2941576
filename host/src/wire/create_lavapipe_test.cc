// Objects created by records feed a pipeline on the Vulkan back end (lavapipe): a texture and its
// view, a sampler, a uniform buffer, their layout and bind group, a render target and its default
// view; the pass they take part in draws the right pixels.
#include <gtest/gtest.h>

#include <cstring>

#include "host/src/wire/opcodes.h"
#include "host/src/wire/testing/wire_fixture.h"
#include "platform/gpu/string_view.h"
#include "platform/gpu/testing/readback.h"

namespace zantrel_host::wire {
namespace {

using namespace testing;  // NOLINT: ids and record helpers of the fixture

// Samples a 2 x 1 texture across the target (left texel on the left half) and tints it.
constexpr char kShader[] = R"(
@group(0) @binding(0) var tex: texture_2d<f32>;
@group(0) @binding(1) var samp: sampler;
@group(0) @binding(2) var<uniform> tint: vec4f;
struct Out { @builtin(position) pos: vec4f, @location(0) uv: vec2f };
@vertex fn vs(@builtin(vertex_index) i: u32) -> Out {
  var p = array<vec2f, 3>(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
  var o: Out;
  o.pos = vec4f(p[i], 0.0, 1.0);
  o.uv = vec2f((p[i].x + 1.0) * 0.5, (1.0 - p[i].y) * 0.5);
  return o;
}
@fragment fn fs(in: Out) -> @location(0) vec4f { return textureSample(tex, samp, in.uv) * tint; }
)";

constexpr uint32_t kSize = 64;

class CreateLavapipeTest : public WireFixture {
 protected:
  zplatform::gpu::Backend backend() const override { return zplatform::gpu::Backend::kVulkan; }
};

std::vector<uint32_t> Create(uint32_t kind, uint32_t id, std::string_view json) {
  return JsonRecord(kOpCreate, kind, id, json);
}

TEST_F(CreateLavapipeTest, ObjectsMadeByRecordsDrawTheRightPixels) {
  Put(Create(2, 40, R"({"size": [2, 1], "format": "rgba8unorm", "usage": 6})"));
  Put(Create(3, 41, R"({"texture": 40})"));
  Put(Create(4, 42, R"({"magFilter": "nearest", "minFilter": "nearest"})"));
  Put(Create(1, 43, R"({"size": 16, "usage": 72})"));
  Put(Create(5, 44, R"({"entries": [
      {"binding": 0, "visibility": 2, "texture": {}},
      {"binding": 1, "visibility": 2, "sampler": {}},
      {"binding": 2, "visibility": 2, "buffer": {}}]})"));
  Put(Create(6, 45, R"({"bindGroupLayouts": [44]})"));
  Put(Create(7, 46, R"({"layout": 44, "entries": [{"binding": 0, "resource": 41},
      {"binding": 1, "resource": 42}, {"binding": 2, "resource": {"buffer": 43}}]})"));
  Put(Create(2, 47, R"({"size": {"width": 64, "height": 64}, "format": "rgba8unorm",
      "usage": 17})"));
  Put(Record(kOpViewDef, {47, 48}));
  Flush();
  ASSERT_EQ(Errors(), std::vector<std::string>());

  // Texel data and the tint come with the data-movement records; the queue writes them here.
  const uint8_t texels[8] = {255, 0, 0, 255, 0, 255, 0, 255};
  WGPUTexelCopyTextureInfo texel_dst{};
  texel_dst.texture = std::get<TextureSlot>(wire_->Slot(40)).texture.get();
  texel_dst.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferLayout texel_layout{0, 8, 1};
  const WGPUExtent3D texel_extent{2, 1, 1};
  wgpuQueueWriteTexture(queue_.get(), &texel_dst, texels, sizeof texels, &texel_layout,
                        &texel_extent);
  const float tint[4] = {1.0f, 0.5f, 1.0f, 1.0f};
  wgpuQueueWriteBuffer(queue_.get(), std::get<gpu::BufferHandle>(wire_->Slot(43)).get(), 0, tint,
                       sizeof tint);

  // Shader modules and pipelines have no records yet: the pipeline is made on the records'
  // pipeline layout and stored under an id.
  WGPUShaderSourceWGSL wgsl{};
  wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
  wgsl.code = zplatform::gpu::ToWgpuStringView(kShader);
  WGPUShaderModuleDescriptor module_desc{};
  module_desc.nextInChain = &wgsl.chain;
  gpu::ShaderModuleHandle module(wgpuDeviceCreateShaderModule(device_.get(), &module_desc));
  WGPUColorTargetState target{};
  target.format = WGPUTextureFormat_RGBA8Unorm;
  target.writeMask = WGPUColorWriteMask_All;
  WGPUFragmentState fragment{};
  fragment.module = module.get();
  fragment.entryPoint = zplatform::gpu::ToWgpuStringView("fs");
  fragment.targetCount = 1;
  fragment.targets = &target;
  WGPURenderPipelineDescriptor pipeline_desc{};
  pipeline_desc.layout = std::get<gpu::PipelineLayoutHandle>(wire_->Slot(45)).get();
  pipeline_desc.vertex.module = module.get();
  pipeline_desc.vertex.entryPoint = zplatform::gpu::ToWgpuStringView("vs");
  pipeline_desc.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  pipeline_desc.multisample.count = 1;
  pipeline_desc.multisample.mask = 0xFFFFFFFF;
  pipeline_desc.fragment = &fragment;
  wire_->SetSlot(49, gpu::RenderPipelineHandle(
                         wgpuDeviceCreateRenderPipeline(device_.get(), &pipeline_desc)));

  constexpr uint32_t kPass = 50;
  const uint32_t zero = F32Word(0);
  std::vector<uint32_t> begin{0, kPass, kEncoderId, 1, 0, 48, 0, 2, 1, 0xffffffff,
                              zero, zero, zero, zero};
  begin.insert(begin.end(), 9, 0);
  begin.insert(begin.end(), {0, 0, 0xffffffff, 0xffffffff});
  begin[0] = Header(kOpBeginRenderPass, static_cast<uint32_t>(begin.size()));
  Put(begin);
  Put(Record(kOpSetPipeline, {49}));
  Put(Record(kOpSetBindGroup, {0, 46, 0}));
  Put(Record(kOpDraw, {3, 1, 0, 0}));
  Put(Record(kOpEndPass, {}));
  Flush();
  ASSERT_EQ(Errors(), std::vector<std::string>());

  auto encoder = std::get<gpu::CommandEncoderHandle>(wire_->TakeSlot(kEncoderId));
  auto pixels = gpu::testing::ReadTexture(instance_.get(), device_.get(),
                                          std::get<TextureSlot>(wire_->Slot(47)).texture.get(),
                                          kSize, kSize, 4, encoder.get());
  ASSERT_TRUE(pixels.ok()) << pixels.error().Text();
  // Left half: the red texel; right half: the green texel at half strength.
  const uint8_t left[4] = {255, 0, 0, 255};
  const uint8_t right[4] = {0, 128, 0, 255};
  size_t wrong = 0;
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) {
      const uint8_t* pixel = pixels->data() + (y * kSize + x) * 4;
      const uint8_t* expected = x < kSize / 2 ? left : right;
      for (int c = 0; c < 4; ++c) {
        if (std::abs(int(pixel[c]) - int(expected[c])) > 1) {
          ++wrong;
          break;
        }
      }
    }
  }
  const std::vector<uint8_t>& p = *pixels;
  EXPECT_EQ(wrong, 0u) << "pixel 0: " << int(p[0]) << " " << int(p[1]) << " " << int(p[2]) << " "
                       << int(p[3]) << "; pixel 63: " << int(p[252]) << " " << int(p[253]) << " "
                       << int(p[254]);
}

}  // namespace
}  // namespace zantrel_host::wire

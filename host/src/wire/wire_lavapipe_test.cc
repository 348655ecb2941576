// A pass decoded from records draws the right pixels on the Vulkan back end (lavapipe).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "host/src/wire/opcodes.h"
#include "host/src/wire/testing/wire_fixture.h"
#include "platform/gpu/future_wait.h"

namespace zantrel_host::wire {
namespace {

using namespace testing;  // NOLINT: ids and record helpers of the fixture

class WireLavapipeTest : public WireFixture {
 protected:
  zplatform::gpu::Backend backend() const override { return zplatform::gpu::Backend::kVulkan; }
};

struct Mapped {
  std::atomic<bool> done{false};
  WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
};

void OnMapped(WGPUMapAsyncStatus status, WGPUStringView, void* userdata1, void*) {
  static_cast<Mapped*>(userdata1)->status = status;
  static_cast<Mapped*>(userdata1)->done = true;
}

TEST_F(WireLavapipeTest, ADecodedPassDrawsWithTheDynamicOffsetsColour) {
  constexpr uint32_t kPass = 40;
  const uint32_t black = F32Word(0), one = F32Word(1);
  std::vector<uint32_t> begin{0, kPass, kEncoderId, 1, 0,
                              kViewId, 0, 2, 1, 0xffffffff, black, black, black, one};
  begin.insert(begin.end(), 9, 0);
  begin.insert(begin.end(), {0, 0, 0xffffffff, 0xffffffff});
  begin[0] = Header(kOpBeginRenderPass, static_cast<uint32_t>(begin.size()));
  Put(begin);
  Put(Record(kOpSetPipeline, {kRenderPipelineId}));
  Put(Record(kOpSetBindGroup, {0, kBindGroupId, 1, 256}));
  Put(Record(kOpViewport, {0, 0, F32Word(kTargetSize), F32Word(kTargetSize), 0, one}));
  Put(Record(kOpScissor, {0, 0, kTargetSize, kTargetSize}));
  Put(Record(kOpDraw, {3, 1, 0, 0}));
  Put(Record(kOpEndPass, {}));
  Flush();
  ASSERT_TRUE(Errors().empty());

  // The encoder's finish and the copy are records of their own later; here they run directly.
  auto encoder = std::get<zplatform::gpu::CommandEncoderHandle>(wire_->TakeSlot(kEncoderId));
  auto& texture = std::get<TextureSlot>(wire_->Slot(kTextureId)).texture;
  constexpr uint32_t kRow = kTargetSize * 4;
  WGPUBufferDescriptor desc{};
  desc.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
  desc.size = uint64_t{kRow} * kTargetSize;
  zplatform::gpu::BufferHandle readback(wgpuDeviceCreateBuffer(device_.get(), &desc));
  WGPUTexelCopyTextureInfo source{};
  source.texture = texture.get();
  source.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferInfo destination{};
  destination.layout.bytesPerRow = kRow;
  destination.layout.rowsPerImage = kTargetSize;
  destination.buffer = readback.get();
  const WGPUExtent3D extent{kTargetSize, kTargetSize, 1};
  wgpuCommandEncoderCopyTextureToBuffer(encoder.get(), &source, &destination, &extent);
  zplatform::gpu::CommandBufferHandle commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
  const WGPUCommandBuffer submitted[] = {commands.get()};
  wgpuQueueSubmit(queue_.get(), 1, submitted);

  Mapped mapped;
  WGPUBufferMapCallbackInfo info{};
  info.mode = WGPUCallbackMode_WaitAnyOnly;
  info.callback = &OnMapped;
  info.userdata1 = &mapped;
  const WGPUFuture future =
      wgpuBufferMapAsync(readback.get(), WGPUMapMode_Read, 0, desc.size, info);
  ASSERT_TRUE(zplatform::gpu::WaitFor(instance_.get(), future,
                                      zplatform::gpu::kRequestTimeout).ok());
  ASSERT_EQ(mapped.status, WGPUMapAsyncStatus_Success);
  const auto* pixels =
      static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(readback.get(), 0, desc.size));
  ASSERT_NE(pixels, nullptr);
  uint8_t expected[4];
  for (int c = 0; c < 4; ++c) expected[c] = static_cast<uint8_t>(std::lround(kColorAt256[c] * 255));
  size_t wrong = 0;
  for (uint32_t i = 0; i < kTargetSize * kTargetSize; ++i) {
    if (std::memcmp(pixels + i * 4, expected, 4) != 0) ++wrong;
  }
  EXPECT_EQ(wrong, 0u) << "first pixel " << int(pixels[0]) << " " << int(pixels[1]) << " "
                       << int(pixels[2]) << " " << int(pixels[3]);
  wgpuBufferUnmap(readback.get());
}

}  // namespace
}  // namespace zantrel_host::wire

// A pass decoded from records draws the right pixels on the Vulkan back end (lavapipe).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "host/src/wire/opcodes.h"
#include "host/src/wire/testing/wire_fixture.h"
#include "platform/gpu/testing/readback.h"

namespace zantrel_host::wire {
namespace {

using namespace testing;  // NOLINT: ids and record helpers of the fixture

class WireLavapipeTest : public WireFixture {
 protected:
  zplatform::gpu::Backend backend() const override { return zplatform::gpu::Backend::kVulkan; }

  // Finishes the encoder, copies the target out and counts the pixels that are not
  // `expected`; `first` gets the first pixel.
  size_t WrongPixels(const uint8_t (&expected)[4], std::array<int, 4>& first) {
    // The encoder's finish and the copy are records of their own later; here they run directly.
    auto encoder = std::get<zplatform::gpu::CommandEncoderHandle>(wire_->TakeSlot(kEncoderId));
    auto& texture = std::get<TextureSlot>(wire_->Slot(kTextureId)).texture;
    auto bytes = zplatform::gpu::testing::ReadTexture(instance_.get(), device_.get(),
                                                      texture.get(), kTargetSize, kTargetSize,
                                                      4, encoder.get());
    EXPECT_TRUE(bytes.ok()) << bytes.error().Text();
    if (!bytes.ok()) return kTargetSize * kTargetSize;
    const uint8_t* pixels = bytes->data();
    size_t wrong = 0;
    for (uint32_t i = 0; i < kTargetSize * kTargetSize; ++i) {
      if (std::memcmp(pixels + i * 4, expected, 4) != 0) ++wrong;
    }
    first = {pixels[0], pixels[1], pixels[2], pixels[3]};
    return wrong;
  }
};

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

  uint8_t expected[4];
  for (int c = 0; c < 4; ++c) expected[c] = static_cast<uint8_t>(std::lround(kColorAt256[c] * 255));
  std::array<int, 4> first{};
  EXPECT_EQ(WrongPixels(expected, first), 0u)
      << "first pixel " << first[0] << " " << first[1] << " " << first[2] << " " << first[3];
}

// A module and a pipeline made by records (on a worker, the vertex shader rewritten, as it reads
// the vertex index from a structure) draw in a pass the records begin.
TEST_F(WireLavapipeTest, APipelineMadeByRecordsDraws) {
  Build({{"ZANTREL_WIRE_PIPES", "1"}});
  const std::string code = Json(std::string(R"(
    struct VIn { @builtin(vertex_index) vi: u32 }
    @vertex fn vs(v: VIn) -> @builtin(position) vec4f {
      var p = array<vec2f, 3>(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
      return vec4f(p[v.vi], 0.0, 1.0);
    }
    @fragment fn fs() -> @location(0) vec4f { return vec4f(0.0, 1.0, 0.0, 1.0); })")).dump();
  Put(JsonRecord(kOpCreate, 8, 40, R"({"code":)" + code + "}"));
  Put(JsonRecord(kOpCreate, 9, 41,
                 R"({"layout":"auto","vertex":{"module":40},"fragment":{"module":40,)"
                 R"("targets":[{"format":"rgba8unorm"}]}})"));
  constexpr uint32_t kPass = 42;
  const uint32_t black = F32Word(0), one = F32Word(1);
  std::vector<uint32_t> begin{0, kPass, kEncoderId, 1, 0,
                              kViewId, 0, 2, 1, 0xffffffff, black, black, black, one};
  begin.insert(begin.end(), 9, 0);
  begin.insert(begin.end(), {0, 0, 0xffffffff, 0xffffffff});
  begin[0] = Header(kOpBeginRenderPass, static_cast<uint32_t>(begin.size()));
  Put(begin);
  Put(Record(kOpSetPipeline, {41}));  // waits for the pipeline's job
  Put(Record(kOpDraw, {3, 1, 0, 0}));
  Put(Record(kOpEndPass, {}));
  Flush();
  wire_->Pump();
  ASSERT_TRUE(Errors().empty());
  const uint8_t green[4] = {0, 255, 0, 255};
  std::array<int, 4> first{};
  EXPECT_EQ(WrongPixels(green, first), 0u)
      << "first pixel " << first[0] << " " << first[1] << " " << first[2] << " " << first[3];
}

}  // namespace
}  // namespace zantrel_host::wire

// An upscaler's output on the Vulkan back end (lavapipe): the page clears an output texture to
// opaque black the first time an upscaler object uses it, and only then; the stand-in's
// evaluation then writes the colour texture into it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/src/wire/testing/page_test_fixture.h"
#include "host/src/wire/testing/standin_vendor.h"
#include "platform/gpu/testing/readback.h"

namespace zantrel_host::wire::testing {
namespace {

class HostCallsLavapipeTest : public PageTest {
 protected:
  // Every texel of the page's texture `name` (8 x 8 RGBA8) as it is on the GPU now.
  std::vector<uint8_t> Texels(const std::string& name) {
    const uint32_t id = static_cast<uint32_t>(std::stoul(Eval(name + "._id")));
    const auto* slot = std::get_if<TextureSlot>(&page_->wire().Slot(id));
    if (slot == nullptr) return {};
    auto texels = zplatform::gpu::testing::ReadTexture(
        page_->attached_instance(), page_->attached_device(), slot->texture.get(), 8, 8);
    EXPECT_TRUE(texels.ok()) << texels.error().Text();
    return texels.ok() ? texels.value() : std::vector<uint8_t>{};
  }
  static std::vector<uint8_t> Filled(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    std::vector<uint8_t> out;
    for (int i = 0; i < 64; ++i) out.insert(out.end(), {r, g, b, a});
    return out;
  }
};

TEST_F(HostCallsLavapipeTest, TheOutputIsClearedOnceThenWrittenByTheUpscaler) {
  auto upscalers = std::make_shared<StandinUpscalerHost>();
  upscalers->copy = false;
  WirePageOptions options = WithDevice();
  options.backend = zplatform::gpu::Backend::kVulkan;
  options.upscaler_host = upscalers;
  Start(std::move(options));
  GetDevice();
  Run(R"(
    globalThis.tex = () => device.createTexture({ size: [8, 8], format: "rgba8unorm",
                                                  usage: 0x17 });
    globalThis.fill = (t, c) => {
      const enc = device.createCommandEncoder();
      enc.beginRenderPass({ colorAttachments: [{ view: t.createView(), loadOp: "clear",
                                                 clearValue: c, storeOp: "store" }] }).end();
      device.queue.submit([enc.finish()]);
    };
    globalThis.color = tex();
    globalThis.output = tex();
    fill(color, [1, 0, 0, 1]);
    fill(output, [0, 0, 1, 1]);
    host.upscaler.create({ device, kind: "fsr", outputSize: [8, 8] }).then((u) => (globalThis.up = u));
  )");
  ASSERT_EQ(Eval("typeof up"), "object");
  const std::string evaluate =
      "up.evaluate({ color, depth: color, motion: color, output }); __zwire.flush();";

  Run(evaluate);
  EXPECT_EQ(Texels("output"), Filled(0, 0, 0, 255));

  Run("fill(output, [0, 1, 0, 1]);" + evaluate);
  EXPECT_EQ(Texels("output"), Filled(0, 255, 0, 255));  // no second clear

  upscalers->copy = true;
  Run(evaluate);
  EXPECT_EQ(Texels("output"), Filled(255, 0, 0, 255));
  EXPECT_EQ(HostErrors(), std::vector<std::string>{});
}

}  // namespace
}  // namespace zantrel_host::wire::testing

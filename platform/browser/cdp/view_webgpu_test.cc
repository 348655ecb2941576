// The page's own WebGPU in a real headless browser, built twice: without the switch that turns
// the browser's WebGPU service off (a canvas clears and reads back its colour) and with it (no
// adapter). Runs under the test environment, whose Vulkan driver is the host's, not the browser's.
#include <gtest/gtest.h>

#include "platform/browser/testing/view_test_base.h"

namespace zplatform::browser {
namespace {

constexpr std::string_view kReadBack = R"((async () => {
  if (!navigator.gpu) return 'no navigator.gpu';
  const adapter = await navigator.gpu.requestAdapter();
  if (!adapter) return null;
  const device = await adapter.requestDevice();
  const canvas = document.createElement('canvas');
  canvas.width = 4;
  canvas.height = 4;
  const context = canvas.getContext('webgpu');
  const format = navigator.gpu.getPreferredCanvasFormat();
  context.configure({device, format, alphaMode: 'premultiplied',
                     usage: GPUTextureUsage.RENDER_ATTACHMENT | GPUTextureUsage.COPY_SRC});
  const texture = context.getCurrentTexture();
  const encoder = device.createCommandEncoder();
  encoder.beginRenderPass({colorAttachments: [{view: texture.createView(), loadOp: 'clear',
      storeOp: 'store', clearValue: {r: 1, g: 128 / 255, b: 64 / 255, a: 1}}]}).end();
  const buffer = device.createBuffer({size: 1024, usage: GPUBufferUsage.COPY_DST | GPUBufferUsage.MAP_READ});
  encoder.copyTextureToBuffer({texture}, {buffer, bytesPerRow: 256}, [4, 4]);
  device.queue.submit([encoder.finish()]);
  await buffer.mapAsync(GPUMapMode.READ);
  const p = [...new Uint8Array(buffer.getMappedRange(), 0, 4)];
  return format === 'bgra8unorm' ? [p[2], p[1], p[0], p[3]] : p;
})())";

class WebGpuTest : public testing::ViewTest {
 protected:
  static void SetUpTestSuite() { StartBrowser(ZANTREL_WEBGPU_SWITCHES); }
};

TEST_F(WebGpuTest, ThePageCanvasFollowsTheWebGpuServiceSwitch) {
  testing::TempFolder folder;
  folder.Write("index.html", "<p>gpu</p>");
  // A secure context: the virtual host's https address.
  ASSERT_TRUE(view_->SetVirtualHostMapping("gpu.test", folder.path(), &fixture_->pump()).ok());
  ASSERT_TRUE(Go("https://gpu.test/").success);
  const Json value = Eval(std::string(kReadBack));
  if (std::string_view(ZANTREL_WEBGPU_SWITCHES).empty()) {
    EXPECT_EQ(value, Json({255, 128, 64, 255}));
  } else {
    EXPECT_TRUE(value.is_null()) << value.dump();
  }
}

}  // namespace
}  // namespace zplatform::browser

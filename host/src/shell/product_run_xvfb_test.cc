// A product run of the built host on an Xvfb of the test's own: the launcher window comes first
// and plays windowed, then the game window shows what the game page draws through the wire.
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "host/src/hosting/testing/host_xvfb_fixture.h"
#include "host/src/shell/product_run_pages.h"
#include "platform/browser/testing/loopback_server.h"

namespace zantrel_host {
namespace {

namespace zbt = zplatform::browser::testing;

// Width and height repeat the canvas size in the page and the --size argument below; all three
// have to change together, or the pixel check compares the wrong area.
constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 180;
// The page's clearValue as 0xRRGGBB: 0.2, 0.6 and 0.4 times 255 are 51, 153 and 102, so 0x33, 0x99
// and 0x66.
constexpr uint32_t kColour = 0x339966;

using product_run_pages::Html;
using product_run_pages::kLauncherPage;

// Clears a canvas of the window's size every frame until "q".
constexpr const char* kGamePage = R"(<body style="margin:0">
<canvas id="c" width="320" height="180" style="position:absolute;left:0;top:0"></canvas><script>
chrome.webview.postMessage({ type: "focus", on: true });
addEventListener("keydown", (e) => { if (e.key === "q") host.quit(); });
(async () => {
  const adapter = await navigator.gpu.requestAdapter();
  const device = await adapter.requestDevice();
  const ctx = document.getElementById("c").getContext("webgpu");
  ctx.configure({ device, format: navigator.gpu.getPreferredCanvasFormat() });
  const frame = () => {
    const encoder = device.createCommandEncoder();
    encoder.beginRenderPass({ colorAttachments: [{ view: ctx.getCurrentTexture().createView(),
      loadOp: "clear", storeOp: "store", clearValue: [0.2, 0.6, 0.4, 1] }] }).end();
    device.queue.submit([encoder.finish()]);
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
})().catch((e) => console.log("error " + e));
</script></body>)";

class ProductRunXvfbTest : public testing::HostXvfbTest {};

TEST_F(ProductRunXvfbTest, TheLauncherThenTheGameWindowShowingThePage) {
  zbt::LoopbackServer server;
  server.Add("/game/launcher/", Html(kLauncherPage));
  server.Add("/", Html(kGamePage));
  // Set before Launch, since a child can only inherit what is in the environment when it starts.
  setenv("ZANTREL_LAUNCHER", "1", 1);
  Launch(ZANTREL_HOST_EXE, {"--url", server.Origin() + "/", "--data", (dir_ / "product").string(),
                            "--size", "320x180"});
  // Calls Lines() afresh each time, so a polling caller also sees lines that came since its last
  // try.
  const auto has_line = [&](std::string_view prefix) {
    for (const std::string& line : Lines()) {
      if (line.starts_with(prefix)) return true;
    }
    return false;
  };
  ASSERT_TRUE(Until([&] { return has_line("[host] first frame"); })) << Stderr();
  // Checked once, without waiting: the launcher's line has to be there already when the first game
  // frame is logged.
  EXPECT_TRUE(has_line("[host] launcher: window shown at ")) << Stderr();
  const std::string xid = GameWindow();
  ASSERT_FALSE(xid.empty()) << Stderr();
  // The lambda ignores its coordinates, so the same colour is expected at every position; an empty
  // result means a match.
  EXPECT_EQ(AwaitPixels(xid, kWidth, kHeight, [](uint32_t, uint32_t) { return kColour; }), "")
      << Stderr();
  // The page draws on without end, and its keydown handler calls host.quit() on "q", so the key
  // must come before the wait for the exit.
  Keys({"q"});
  EXPECT_EQ(WaitExit(), 0) << Stderr();
  unsetenv("ZANTREL_LAUNCHER");
}

}  // namespace
}  // namespace zantrel_host

// The page layer of whole runs of the built host on an Xvfb of the test's own, with Debian's
// Chromium and lavapipe: what the game window shows of a page's document over black, over the
// wire's canvas (paused, while the document changes) and over black again after a new device; a
// page drawing with the browser's own WebGPU; a script's overlay over its clear colour. Pages
// move on when the test presses a key and log each step, which the host prints as "[page] ...".
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "host/src/hosting/testing/host_xvfb_fixture.h"

namespace zantrel_host {
namespace {

constexpr uint32_t kWidth = 240;
constexpr uint32_t kHeight = 120;
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kBlue = 0x0000FF;
constexpr uint32_t kRed = 0xFF0000;

// The document's boxes, in CSS pixels (the desktop's scale is 1): opaque green on the left third
// of the top half, 50 % white in its middle third; below, a red counter box that moves right by
// its width with each count (hidden at zero).
constexpr const char* kBoxes = R"HTML(
<div style="position:absolute;left:0;top:0;width:80px;height:60px;background:#00ff00"></div>
<div style="position:absolute;left:80px;top:0;width:80px;height:60px;background:rgba(255,255,255,0.5)"></div>
<div id="counter" style="position:absolute;left:0;top:80px;width:20px;height:20px;background:#ff0000;display:none"></div>
)HTML";

// The window at (x, y) with the boxes over `under` and the counter at `count`.
uint32_t BoxesOver(uint32_t under, int count, uint32_t x, uint32_t y) {
  if (y < 60) {
    if (x < 80) return 0x00FF00;
    if (x < 160) {
      // Premultiplied 128 over each channel of what is under it, on the stored values.
      uint32_t out = 0;
      for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t c = (under >> shift) & 0xFF;
        out |= (128 + (c * 127 + 127) / 255) << shift;
      }
      return out;
    }
    return under;
  }
  const uint32_t left = static_cast<uint32_t>(count) * 20;
  if (count > 0 && y >= 80 && y < 100 && x >= left && x < left + 20) return kRed;
  return under;
}

// A wire page: DOM only at first; "n" configures a canvas of the window's size and clears it blue
// once (then it pauses), "c" counts, "n" again loses the device and gets a new one without a
// canvas, "q" quits.
constexpr const char* kWirePageScript = R"JS(
const log = (m) => chrome.webview.postMessage({ t: "log", m });
chrome.webview.postMessage({ type: "focus", on: true });
let step = 0, count = 0, adapter = null, device = null;
addEventListener("keydown", async (e) => {
  try {
    if (e.key === "q") chrome.webview.postMessage({ type: "host", op: "quit" });
    if (e.key === "c") {
      count += 1;
      const box = document.getElementById("counter");
      box.style.display = "block";
      box.style.left = 20 * count + "px";
      requestAnimationFrame(() => log("count " + count));
    }
    if (e.key !== "n") return;
    step += 1;
    if (step === 1) {
      adapter = await navigator.gpu.requestAdapter();
      device = await adapter.requestDevice();
      const canvas = document.createElement("canvas");
      canvas.width = 240;
      canvas.height = 120;
      const ctx = canvas.getContext("webgpu");
      ctx.configure({ device, format: navigator.gpu.getPreferredCanvasFormat() });
      requestAnimationFrame(() => {
        const encoder = device.createCommandEncoder();
        encoder.beginRenderPass({ colorAttachments: [{ view: ctx.getCurrentTexture().createView(),
          loadOp: "clear", storeOp: "store", clearValue: [0, 0, 1, 1] }] }).end();
        device.queue.submit([encoder.finish()]);
        requestAnimationFrame(() => log("canvas"));
      });
    } else if (step === 2) {
      device.destroy();
      await device.lost;
      device = await adapter.requestDevice();
      log("new device");
    }
  } catch (error) {
    log("error " + error);
  }
});
log("dom");
)JS";

class PageLayerXvfbTest : public testing::HostXvfbTest {
 protected:
  std::string AwaitBoxes(const std::string& xid, uint32_t under, int count) {
    return AwaitPixels(xid, kWidth, kHeight, [=](uint32_t x, uint32_t y) {
      return BoxesOver(under, count, x, y);
    });
  }
};

TEST_F(PageLayerXvfbTest, ADocumentShowsOverBlackThenOverItsPausedCanvasThenOverBlackAgain) {
  WriteFile("page.html", std::string("<!doctype html><body style='margin:0'>") + kBoxes +
                             "<script>" + kWirePageScript + "</script></body>");
  Launch(ZANTREL_HOST_EXE, {"--wire", "page.html", "--size", "240x120"});
  ASSERT_TRUE(WaitLine("[page] dom")) << Stderr();
  const std::string xid = GameWindow();
  ASSERT_FALSE(xid.empty()) << Stderr();

  // No canvas yet: the document over black.
  EXPECT_EQ(AwaitBoxes(xid, kBlack, 0), "") << Stderr();

  // The canvas is configured and cleared blue once: the document over it.
  Keys({"n"});
  ASSERT_TRUE(WaitLine("[page] canvas")) << Stderr();
  EXPECT_EQ(AwaitBoxes(xid, kBlue, 0), "") << Stderr();

  // The canvas stays paused while the document changes: the window follows the document.
  Keys({"c"});
  ASSERT_TRUE(WaitLine("[page] count 1")) << Stderr();
  EXPECT_EQ(AwaitBoxes(xid, kBlue, 1), "") << Stderr();
  Keys({"c"});
  ASSERT_TRUE(WaitLine("[page] count 2")) << Stderr();
  EXPECT_EQ(AwaitBoxes(xid, kBlue, 2), "") << Stderr();

  // A new device takes the canvas away: the document over black again.
  Keys({"n"});
  ASSERT_TRUE(WaitLine("[page] new device")) << Stderr();
  EXPECT_EQ(AwaitBoxes(xid, kBlack, 2), "") << Stderr();

  Keys({"q"});
  EXPECT_EQ(WaitExit(), 0) << Stderr();
  EXPECT_EQ(CountLines("[page] error"), 0u) << Stderr();
}

TEST_F(PageLayerXvfbTest, APageDrawingWithTheBrowsersOwnWebGpuShowsItsCanvas) {
  // The canvas fills the window, blue; the boxes lie over it in the document.
  WriteFile("page.html", std::string(R"HTML(<!doctype html><body style="margin:0">
<canvas id="c" width="240" height="120" style="position:absolute;left:0;top:0"></canvas>)HTML") +
                             kBoxes + R"HTML(<script>
const log = (m) => chrome.webview.postMessage({ t: "log", m });
chrome.webview.postMessage({ type: "focus", on: true });
addEventListener("keydown", (e) => {
  if (e.key === "q") chrome.webview.postMessage({ type: "host", op: "quit" });
});
(async () => {
  const adapter = await navigator.gpu.requestAdapter();
  const device = await adapter.requestDevice();
  const ctx = document.getElementById("c").getContext("webgpu");
  ctx.configure({ device, format: navigator.gpu.getPreferredCanvasFormat() });
  const encoder = device.createCommandEncoder();
  encoder.beginRenderPass({ colorAttachments: [{ view: ctx.getCurrentTexture().createView(),
    loadOp: "clear", storeOp: "store", clearValue: [0, 0, 1, 1] }] }).end();
  device.queue.submit([encoder.finish()]);
  requestAnimationFrame(() => log("drawn"));
})().catch((error) => log("error " + error));
</script></body>)HTML");
  Launch(ZANTREL_HOST_EXE, {"--wire", "page.html", "--wire-native", "--size", "240x120"});
  ASSERT_TRUE(WaitLine("[page] drawn")) << Stderr();
  const std::string xid = GameWindow();
  ASSERT_FALSE(xid.empty()) << Stderr();
  EXPECT_EQ(AwaitBoxes(xid, kBlue, 0), "") << Stderr();
  Keys({"q"});
  EXPECT_EQ(WaitExit(), 0) << Stderr();
}

TEST_F(PageLayerXvfbTest, AScriptsOverlayShowsOverTheScriptsClearColour) {
  WriteFile("red.js", R"JS(
const adapter = await navigator.gpu.requestAdapter();
const device = await adapter.requestDevice();
const context = host.canvas.getContext("webgpu");
context.configure({ device, format: navigator.gpu.getPreferredCanvasFormat() });
function frame() {
  const encoder = device.createCommandEncoder();
  encoder.beginRenderPass({ colorAttachments: [{ view: context.getCurrentTexture().createView(),
    loadOp: "clear", storeOp: "store", clearValue: { r: 1, g: 0, b: 0, a: 1 } }] }).end();
  device.queue.submit([encoder.finish()]);
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
host.ui.onmessage = (e) => console.error("ui " + JSON.stringify(e.data));
)JS");
  WriteFile("hud.html", std::string("<!doctype html><body style='margin:0'>") + kBoxes + R"HTML(
<script>
chrome.webview.postMessage({ type: "focus", on: true });
addEventListener("keydown", (e) => {
  if (e.key === "q") chrome.webview.postMessage({ type: "host", op: "quit" });
});
chrome.webview.postMessage({ ready: true });
</script></body>)HTML");
  Launch(ZANTREL_HOST_EXE,
         {(dir_ / "red.js").string(), "--size", "240x120", "--swapchain", "own", "--hud",
          "hud.html"});
  ASSERT_TRUE(WaitLine("ui {\"ready\":true}")) << Stderr();
  const std::string xid = GameWindow();
  ASSERT_FALSE(xid.empty()) << Stderr();
  EXPECT_EQ(AwaitBoxes(xid, kRed, 0), "") << Stderr();
  Keys({"q"});
  EXPECT_EQ(WaitExit(), 0) << Stderr();
}

}  // namespace
}  // namespace zantrel_host

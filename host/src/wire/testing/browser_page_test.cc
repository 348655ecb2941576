// The page script in headless Chromium against a real `Wire` (Null, or lavapipe for pixels): the
// page reaches the host through the browser layer's shared buffer (its transport worker and
// loopback socket) and its web messages, routed as page hosting routes them.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/src/wire/layout.h"
#include "host/src/wire/opcodes.h"
#include "host/src/wire/page_script.h"
#include "host/src/wire/testing/page_router.h"
#include "host/src/wire/testing/view_link.h"
#include "host/src/wire/wire.h"
#include "platform/browser/testing/browser_fixture.h"
#include "platform/clock/clock.h"

namespace zantrel_host::wire {
namespace {

namespace zbr = zplatform::browser;

using testing::ViewLink;

// One browser, one view on a shared buffer and a wire behind it, as page hosting joins them.
class BrowserWire {
 public:
  // Must succeed once before Run() or wire() is used, since view_, wire_ and router_ are empty
  // until then. The steps depend on each other: the link needs the view, the wire needs the link,
  // and the router needs the wire. A failing step returns its error at once and leaves the later
  // members unset.
  zb::Status Start(zplatform::gpu::Backend backend,
                   std::function<std::optional<std::string>(std::string_view)> env) {
    // Switches off the Chromium feature of that name for the whole browser. The first test checks
    // through the error's class that the page is really talking to the wire's own WebGPU objects.
    TRY(fixture_.Start("--disable-features=WebGPUService"));
    TRY_ASSIGN(view_, fixture_.browser().CreateView(&fixture_.pump(),
                                                      zbr::ViewOptions{.shared_buffer = true}));
    // Shared, because the wire receives the link in its arguments while this function still needs
    // it to fill in the rules below.
    auto link = std::make_shared<ViewLink>(*view_, fixture_.pump());
    WireArgs args;
    args.page = link;
    // Captures this, as the event callbacks below do, so the object must stay at one address after
    // Start().
    args.wake = [this] { fixture_.Wake(); };
    // Kept small on purpose: the first test's write of 3 << 20 = 3,145,728 bytes cannot fit in a
    // ring of 1,048,576 and has to pass through it in pieces.
    args.ring_mib = 1;
    args.backend = backend;
    args.env = std::move(env);
    args.processors = 4;
    wire_ = Wire::New(std::move(args));
    const WireLayout& layout = wire_->layout();
    // The ring's bounds come from the layout, which is known only once the wire exists, so the
    // rules are set after Wire::New and before any page is loaded.
    link->rules = {layout.ring_start(), layout.ring_end(), {kHSnapAck, kHReplyAck}};
    // The router is built from the wire, hence the optional. It has to be in place before
    // SetEvents, because the message callback dereferences it without a check.
    router_.emplace(*wire_);
    // Log lines are collected rather than printed; both tests end by requiring that there were
    // none.
    view_->SetEvents({.message = [this](const zbr::WebMessage& m) { router_->Route(m.json); },
                      .log = [this](const std::string& line) { lines_.push_back(line); }});
    // Registered before Run() navigates, so the script runs in the new document ahead of the
    // page's own scripts, which use navigator.gpu straight away.
    return view_->AddScriptOnDocumentCreated(PageScript(R"({"raf":"page"})"), &fixture_.pump());
  }

  Wire& wire() { return *wire_; }
  const std::vector<std::string>& lines() const { return lines_; }

  // Serves `html` as the page and waits until it sets `window.result`, which it gives.
  zb::Result<zbr::Json> Run(const std::string& html) {
    // The file is written and the folder mapped before navigating, so the first load already finds
    // the page. The mapping gives it an https origin without a web server.
    folder_.Write("index.html", html);
    TRY(view_->SetVirtualHostMapping("game.example", folder_.path(), &fixture_.pump()));
    view_->Navigate("https://game.example/index.html");
    zbr::Json result;
    // Each round pumps the wire first, because nothing else in this class does: a page awaiting
    // its adapter, its device or a mapped buffer would otherwise never go on. Until a document
    // exists there is nothing to evaluate in, so the round ends early.
    const bool done = fixture_.RunUntil([&] {
      wire_->Pump();
      if (!view_->CurrentDocument()) return false;
      // An unset result is turned into null, which means "not yet". A page must therefore set
      // something other than null. A failed evaluation is not reported; the next round simply
      // tries again.
      auto value = fixture_.Eval(*view_, "window.result === undefined ? null : window.result");
      if (value.ok() && !value->is_null()) result = *value;
      return !result.is_null();
    });
    // Reached when RunUntil gives up. A page that threw does not end here: its catch handler sets
    // a result with a "failed" entry, which the tests check separately.
    if (!done) return zb::MakeError(zb::ErrorKind::kInvalidInput, "the page set no result");
    return result;
  }

 private:
  // Members are destroyed in reverse order, so the router goes before the wire it refers to, the
  // wire before the view its link uses, and the view before the browser in the fixture. Keep this
  // order when adding members.
  zbr::testing::BrowserFixture fixture_;
  zbr::testing::TempFolder folder_;
  std::unique_ptr<zbr::WebView> view_;
  std::unique_ptr<Wire> wire_;
  std::optional<testing::PageRouter> router_;
  std::vector<std::string> lines_;
};

// Covers three things in one page: an error scope that catches a bad buffer, a write larger than
// the ring, and the order in which the host dispatches the records.
TEST(BrowserPageTest, ThePageScriptGetsItsDeviceAndItsRecordsDecodeInOrder) {
  BrowserWire page;
  ASSERT_TRUE(page.Start(zplatform::gpu::Backend::kNull, [](std::string_view name)
                             -> std::optional<std::string> {
                if (name == "ZANTREL_WIRE_PIPES") return "0";
                // Null runs no copies, so batched bytes would never reach the buffer the page
                // reads back.
                if (name == "ZANTREL_WIRE_WBATCH") return "0";
                return std::nullopt;
              }).ok());
  std::vector<uint32_t> ops;
  // Installed after Start(), when the wire exists, and before Run(), so that it sees the page's
  // records from the first one on.
  page.wire().SetDispatchObserver([&](uint32_t op, std::span<const uint32_t>) { ops.push_back(op); });

  // The fourth buffer asks for MAP_READ and MAP_WRITE together, which WebGPU forbids, so it
  // supplies the expected validation error. In the byte pattern, i * 31 alone repeats every 256
  // bytes; adding i >>> 11 makes bytes 2048 apart differ. Byte 0 is 0 and byte 2048 is 1, so a
  // piece that landed 2048 bytes off would be counted as wrong.
  auto ran = page.Run(R"(<title>wire</title><script>
    (async () => {
      const adapter = await navigator.gpu.requestAdapter();
      const device = await adapter.requestDevice();
      device.pushErrorScope('validation');
      for (const size of [4, 8, 12]) device.createBuffer({size, usage: GPUBufferUsage.COPY_DST});
      device.createBuffer({size: 4, usage: GPUBufferUsage.MAP_READ | GPUBufferUsage.MAP_WRITE});
      const error = await device.popErrorScope();
      // 3 MiB through the 1 MiB ring, read back from the buffer it landed in.
      const big = new Uint8Array(3 << 20);
      for (let i = 0; i < big.length; i++) big[i] = (i * 31 + (i >>> 11)) & 255;
      const b = device.createBuffer({size: big.length,
                                     usage: GPUBufferUsage.MAP_READ | GPUBufferUsage.COPY_DST});
      device.queue.writeBuffer(b, 0, big);
      await b.mapAsync(GPUMapMode.READ);
      const landed = new Uint8Array(b.getMappedRange());
      let wrong = 0;
      for (let i = 0; i < big.length; i++) wrong += landed[i] !== big[i];
      b.unmap();
      window.result = {adapter: adapter.limits.maxBindGroups > 0, lost: false, wrong,
                       error: error ? error.constructor.name : null, message: error ? error.message : ''};
    })().catch(e => { window.result = {failed: String(e && e.stack || e)}; });
  </script>)");
  ASSERT_TRUE(ran.ok()) << ran.error().Text();
  const zbr::Json& result = *ran;
  // A script exception arrives as an ordinary result, so it is checked before the other fields,
  // and the dump shows the page's stack.
  ASSERT_FALSE(result.contains("failed")) << result.dump();
  EXPECT_EQ(result["adapter"], true);
  EXPECT_EQ(result["error"], "GPUValidationErrorW");  // the page wire's own class
  EXPECT_FALSE(result["message"].get<std::string>().empty());
  EXPECT_EQ(result["wrong"], 0);
  // The records in the order the page wrote them.
  std::vector<uint32_t> scoped;
  // Keeps the span from the first push to the first pop, both included. Records from device setup
  // come before it and those of the 3 MiB write after it, so neither can disturb the comparison.
  // Four creates are expected because the invalid buffer is sent to the host as well.
  bool inside = false;
  for (uint32_t op : ops) {
    if (op == kOpPushScope) inside = true;
    if (inside) scoped.push_back(op);
    if (op == kOpPopScope) break;
  }
  EXPECT_EQ(scoped, (std::vector<uint32_t>{kOpPushScope, kOpCreate, kOpCreate, kOpCreate, kOpCreate, kOpPopScope}));
  // The message is evaluated only when the check fails, so front() is never called on an empty
  // list.
  EXPECT_TRUE(page.lines().empty()) << page.lines().front();
}



// Image sources copied into rgba8unorm textures on lavapipe and read back by the page: 4 x 4
// canvases of each kind, every case in one document.
constexpr char kCopyPage[] = R"(<title>copies</title><body><script>
(async () => {
  const W = 4, H = 4;
  const adapter = await navigator.gpu.requestAdapter();
  const device = await adapter.requestDevice();
  const T = GPUTextureUsage;

  // A 2D canvas with the given pixels (putImageData: what the page gives is what it asked for).
  const canvas2d = (pixel) => {
    const c = document.createElement('canvas');
    c.width = W; c.height = H;
    document.body.append(c);
    const g = c.getContext('2d');
    const image = g.createImageData(W, H);
    for (let y = 0; y < H; y++) for (let x = 0; x < W; x++) image.data.set(pixel(x, y), (y * W + x) * 4);
    g.putImageData(image, 0, 0);
    return c;
  };
  // A WebGL2 canvas (premultiplied, the drawing buffer not preserved) drawn with scissored
  // clears, given in rows from the top: blue, red top-left quarter, green bottom-right quarter,
  // and the top-right pixel half-transparent magenta (premultiplied 128, 0, 128, 128).
  const webgl2 = () => {
    const c = document.createElement('canvas');
    c.width = W; c.height = H;
    document.body.append(c);
    const gl = c.getContext('webgl2', {preserveDrawingBuffer: false, antialias: false});
    gl.enable(gl.SCISSOR_TEST);
    const fill = (x, y, w, h, rgba) => {
      gl.scissor(x, H - y - h, w, h);
      gl.clearColor(...rgba.map((v) => v / 255));
      gl.clear(gl.COLOR_BUFFER_BIT);
    };
    fill(0, 0, W, H, [0, 0, 255, 255]);
    fill(0, 0, 2, 2, [255, 0, 0, 255]);
    fill(2, 2, 2, 2, [0, 255, 0, 255]);
    fill(3, 0, 1, 1, [128, 0, 128, 128]);
    return c;
  };
  // The texels a copy writes, rows from the top, 4 bytes each.
  const copy = async (source, options, premultipliedAlpha, [w, h]) => {
    const texture = device.createTexture({size: [W, H], format: 'rgba8unorm',
        usage: T.COPY_DST | T.COPY_SRC | T.RENDER_ATTACHMENT});
    device.queue.copyExternalImageToTexture(Object.assign({source}, options),
                                            {texture, premultipliedAlpha}, [w, h]);
    const buffer = device.createBuffer({size: 256 * h,
        usage: GPUBufferUsage.COPY_DST | GPUBufferUsage.MAP_READ});
    const e = device.createCommandEncoder();
    e.copyTextureToBuffer({texture}, {buffer, bytesPerRow: 256}, [w, h]);
    device.queue.submit([e.finish()]);
    await buffer.mapAsync(GPUMapMode.READ);
    const rows = new Uint8Array(buffer.getMappedRange());
    const out = [];
    for (let y = 0; y < h; y++) out.push(...rows.subarray(y * 256, y * 256 + w * 4));
    buffer.unmap();
    buffer.destroy();
    texture.destroy();
    return out;
  };
  // What the browser itself reads from a canvas now.
  const seen = (c) => {
    const g = new OffscreenCanvas(W, H).getContext('2d', {willReadFrequently: true});
    g.drawImage(c, 0, 0);
    return Array.from(g.getImageData(0, 0, W, H).data);
  };

  const opaque = canvas2d((x, y) => [x * 60 + 10, y * 60 + 20, (x + y) * 20 + 5, 255]);
  // Colour bytes of 0 or 255 survive the canvas's premultiplied storage exactly.
  const translucent = canvas2d((x, y) => x === 3 && y === 3 ? [0, 0, 0, 0]
      : [x & 1 ? 255 : 0, y & 1 ? 255 : 0, 255, (x + y) & 1 ? 64 : 128]);
  // Whether the page script can decode through WebGL2 here.
  const r = {webgl2: !!new OffscreenCanvas(1, 1).getContext('webgl2')};
  // In the task that drew it, the drawing buffer is still what was drawn: each copy decodes its
  // image before its first wait.
  const gl = webgl2();
  const drawn = seen(gl);
  [r.glCopy, r.glPremultiplied, r.glFlipped] = await Promise.all([
      copy(gl, {}, false, [W, H]), copy(gl, {}, true, [W, H]),
      copy(gl, {origin: {x: 1, y: 1}, flipY: true}, false, [3, 3])]);
  r.opaque = await copy(opaque, {}, false, [W, H]);
  r.opaqueFlipped = await copy(opaque, {origin: [0, 1], flipY: true}, false, [2, 3]);
  r.opaqueAtOrigin = await copy(opaque, {origin: [2, 1]}, true, [2, 3]);
  r.translucent = await copy(translucent, {}, false, [W, H]);
  r.translucentPremultiplied = await copy(translucent, {}, true, [W, H]);
  // After the browser presented the WebGL2 canvas: the copy and the browser's own reading of it
  // in the same task.
  const frame = () => new Promise((done) => (__zwire.nativeRaf || requestAnimationFrame)(done));
  r.frames = 0;
  while (r.frames < 120 && seen(gl).join() === drawn.join()) {
    await frame();
    r.frames++;
  }
  const [afterFrame, browser] = [copy(gl, {}, false, [W, H]), seen(gl)];
  r.glAfterFrame = await afterFrame;
  r.browserAfterFrame = browser;
  window.result = r;
})().catch(e => { window.result = {failed: String(e && e.stack || e)}; });
</script>)";

// Hides WebGL2 from the page script's decoding canvases, so images go through a 2D canvas.
constexpr char kNoWebGl2Decode[] = R"(<script>
  const getContext = OffscreenCanvas.prototype.getContext;
  OffscreenCanvas.prototype.getContext = function (kind, ...rest) {
    return kind === 'webgl2' ? null : getContext.call(this, kind, ...rest);
  };
</script>)";

using Pixel = std::array<uint8_t, 4>;

// Rows from the top of a w x h rectangle at (x0, y0) of `image`, flipped when asked.
std::vector<uint8_t> Rect(const std::function<Pixel(int x, int y)>& image, int x0, int y0, int w,
                          int h, bool flip = false) {
  std::vector<uint8_t> out;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The flip mirrors rows inside the rectangle, not across the whole image. With y0 = 1 and h
      // = 3, the output rows come from image rows 3, 2 and 1; columns keep their order.
      const Pixel p = image(x0 + x, flip ? y0 + h - 1 - y : y0 + y);
      out.insert(out.end(), p.begin(), p.end());
    }
  }
  return out;
}

// The same formula as the page's opaque canvas; change both together. With x and y at most 3 the
// colours peak at 190, 200 and 125, so no cast wraps.
Pixel Opaque(int x, int y) {
  return {uint8_t(x * 60 + 10), uint8_t(y * 60 + 20), uint8_t((x + y) * 20 + 5), 255};
}
// Expected texels of the page's translucent canvas. A full colour byte is 255 straight, and equals
// the alpha once premultiplied. Pixel (1, 0) has alpha 64, so it is 255, 0, 255, 64 straight and
// 64, 0, 64, 64 premultiplied.
Pixel Translucent(int x, int y, bool premultiplied) {
  if (x == 3 && y == 3) return {0, 0, 0, 0};
  const uint8_t a = (x + y) & 1 ? 64 : 128;
  const uint8_t full = premultiplied ? a : 255;
  return {uint8_t(x & 1 ? full : 0), uint8_t(y & 1 ? full : 0), full, a};
}
Pixel WebGl2Canvas(int x, int y, bool premultiplied) {
  // Tested before the quarters, since this pixel was cleared last, over the blue. The canvas
  // stores 128, 0, 128, 128; dividing by the alpha gives 128 * 255 / 128 = 255 for the straight
  // form.
  if (x == 3 && y == 0) return premultiplied ? Pixel{128, 0, 128, 128} : Pixel{255, 0, 255, 128};
  if (x < 2 && y < 2) return {255, 0, 0, 255};
  if (x >= 2 && y >= 2) return {0, 255, 0, 255};
  return {0, 0, 255, 255};
}

// Narrows each number to a byte without a range check, which fits because the page builds these
// arrays from Uint8Array and ImageData values.
std::vector<uint8_t> Bytes(const zbr::Json& value) {
  std::vector<uint8_t> out;
  for (const auto& v : value) out.push_back(v.get<uint8_t>());
  return out;
}

// Which canvas decodes an image on the page: WebGL2, or a 2D canvas where WebGL2 is missing.
class CopyExternalImageTest : public ::testing::TestWithParam<bool> {};

TEST_P(CopyExternalImageTest, CanvasesArriveExactlyWithTheirAlphaFlipAndOrigin) {
  BrowserWire page;
  // Needs a back end that really executes copies, because the pixels are read back. For the same
  // reason batched writes stay on here, unlike in the Null test.
  ASSERT_TRUE(page.Start(zplatform::gpu::Backend::kVulkan, [](std::string_view name)
                             -> std::optional<std::string> {
                if (name == "ZANTREL_WIRE_PIPES") return "0";
                return std::nullopt;
              }).ok());
  const bool webgl2_decode = GetParam();
  // The hiding script goes in front so that it takes effect before the copy page runs. It patches
  // only OffscreenCanvas, so the WebGL2 source canvas, a document element, can still be drawn in
  // both variants.
  auto ran = page.Run(std::string(webgl2_decode ? "" : kNoWebGl2Decode) + kCopyPage);
  ASSERT_TRUE(ran.ok()) << ran.error().Text();
  const zbr::Json& r = *ran;
  ASSERT_FALSE(r.contains("failed")) << r.dump();
  // Proves that the intended decoder is in use. Without it, both variants could take the same path
  // and still pass.
  ASSERT_EQ(r["webgl2"], webgl2_decode);

  const auto opaque = [](int x, int y) { return Opaque(x, y); };
  // The inner lambda captures pre by value because it is called after the outer one has returned.
  const auto translucent = [](bool pre) { return [pre](int x, int y) { return Translucent(x, y, pre); }; };
  const auto gl = [](bool pre) { return [pre](int x, int y) { return WebGl2Canvas(x, y, pre); }; };
  struct Case {
    const char* name;
    std::vector<uint8_t> expected;
  };
  // Origin, size and flip must match the copy call of the same name in the page. The case
  // opaqueAtOrigin asks for premultiplied output yet expects the plain colours, because an alpha
  // of 255 leaves them unchanged.
  const Case cases[] = {
      {"glCopy", Rect(gl(false), 0, 0, 4, 4)},
      {"glPremultiplied", Rect(gl(true), 0, 0, 4, 4)},
      {"glFlipped", Rect(gl(false), 1, 1, 3, 3, true)},
      {"opaque", Rect(opaque, 0, 0, 4, 4)},
      {"opaqueFlipped", Rect(opaque, 0, 1, 2, 3, true)},
      {"opaqueAtOrigin", Rect(opaque, 2, 1, 2, 3)},
      {"translucent", Rect(translucent(false), 0, 0, 4, 4)},
      {"translucentPremultiplied", Rect(translucent(true), 0, 0, 4, 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name is also the key in the page's result, so a new case needs the same name on
    // both sides.
    EXPECT_EQ(Bytes(r[c.name]), c.expected);
  }
  // A drawing buffer that is not preserved is gone once presented: the copy holds what the
  // browser's own reading of the canvas holds then (Chromium: transparent black), never the
  // frame before.
  EXPECT_LT(r["frames"], 120);
  EXPECT_EQ(Bytes(r["glAfterFrame"]), Bytes(r["browserAfterFrame"]));
  EXPECT_NE(Bytes(r["glAfterFrame"]), Rect(gl(false), 0, 0, 4, 4));
  EXPECT_TRUE(page.lines().empty()) << page.lines().front();
}

// Runs the test once with false and once with true; the names show the decoder in the test's
// output.
INSTANTIATE_TEST_SUITE_P(Decode, CopyExternalImageTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WebGl2" : "Canvas2d";
                         });

}  // namespace
}  // namespace zantrel_host::wire

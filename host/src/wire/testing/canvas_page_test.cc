// The page's canvas context and frame clock against a real wire on Null, presenting through an
// own swapchain on the headless target, on a virtual clock: frames the page paces itself and
// frames the host paces with the landed tick pacing, the texture of a frame, timer-drawn
// canvases, the stale-texture mend, the frame-end flags, snapshots that fail at once and
// `--wire-shot` captures that cannot be made.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "host/src/presentation/swapchain.h"
#include "host/src/window/app.h"
#include "host/src/window/loop_pacing.h"
#include "host/src/wire/opcodes.h"
#include "host/src/wire/testing/page_test_fixture.h"

namespace zantrel_host::wire::testing {
namespace {

// A canvas of 64 x 32 with its context configured, after the device.
constexpr char kCanvas[] = R"js(
globalThis.canvas = document.createElement("canvas");
canvas.width = 64;
canvas.height = 32;
globalThis.ctx = canvas.getContext("webgpu");
ctx.configure({ device, format: "rgba8unorm" });
// A frame that clears the canvas and asks for the next one while `frames` lasts.
globalThis.frames = 0;
globalThis.draw = () => {
  const view = ctx.getCurrentTexture().createView();
  const encoder = device.createCommandEncoder();
  const pass = encoder.beginRenderPass({ colorAttachments: [{
    view, loadOp: "clear", storeOp: "store", clearValue: [0, 0, 1, 1] }] });
  pass.end();
  device.queue.submit([encoder.finish()]);
};
globalThis.loop = () => {
  draw();
  if (--frames > 0) requestAnimationFrame(loop);
};
)js";

class CanvasPageTest : public PageTest {
 protected:
  void StartWith(const std::string& raf, std::optional<std::string> wire_shot = std::nullopt) {
    WirePageOptions options;
    options.cfg_json = R"({"raf":")" + raf + R"("})";
    options.wire_shot = std::move(wire_shot);
    Start(std::move(options));
    GetDevice();
    Run(kCanvas);
    ASSERT_TRUE(page_->uncaught().empty()) << page_->uncaught().front();
    ASSERT_EQ(HostErrors(), std::vector<std::string>{});
    ASSERT_TRUE(page_->wire().canvas().configured);
  }

  uint64_t Presents() const { return page_->own_swapchain()->present_counter(); }
  std::vector<double> FlushFractions() const {
    std::vector<double> out;
    for (const double total : page_->Flushes()) out.push_back(total - static_cast<uint64_t>(total));
    return out;
  }
};

TEST_F(CanvasPageTest, ThePageContextIsOnePerCanvasAndWritesItsConfiguration) {
  StartWith("page");
  EXPECT_EQ(Eval("canvas.getContext('webgpu') === ctx"), "true");
  EXPECT_EQ(Eval("const c = ctx.getConfiguration();"
                 "[c.usage, c.alphaMode, c.viewFormats.length, c.format].join()"),
            "16,opaque,0,rgba8unorm");
  const auto configures = page_->RecordsOf(kOpConfigure);
  ASSERT_EQ(configures.size(), 1u);
  EXPECT_EQ(page_->own_swapchain()->configured()->usage, 17u);
  // Other context types stay the browser's.
  EXPECT_EQ(
      Eval("document.createElement('canvas').getContext('2d') instanceof CanvasRenderingContext2D"),
      "true");

  Run("ctx.unconfigure(); try { ctx.getCurrentTexture(); } catch (e) { globalThis.thrown = e; }");
  EXPECT_EQ(Eval("thrown.name + ': ' + thrown.message"),
            "InvalidStateError: context is not configured");
  EXPECT_EQ(Eval("ctx.getConfiguration()"), "null");
  EXPECT_EQ(page_->RecordsOf(kOpCurrentTexture).size(), 0u);
}

TEST_F(CanvasPageTest, APagePacedFrameTakesOneTextureAndPresentsIt) {
  StartWith("page");
  Run(R"js(
    frames = 1;
    requestAnimationFrame(() => {
      globalThis.first = ctx.getCurrentTexture();
      globalThis.second = ctx.getCurrentTexture();
      draw();
    });
  )js");
  page_->Frame();
  page_->RunUntilIdle();
  EXPECT_EQ(Eval("first === second"), "true");
  EXPECT_EQ(page_->RecordsOf(kOpCurrentTexture).size(), 1u);
  const auto cur = Payloads(kOpCurrentTexture);
  ASSERT_EQ(cur.size(), 1u);
  EXPECT_EQ(cur[0][1], 64u);
  EXPECT_EQ(cur[0][2], 32u);
  EXPECT_EQ(Payloads(kOpPresent), (std::vector<std::vector<uint32_t>>{{cur[0][0]}}));
  EXPECT_EQ(Presents(), 1u);
  EXPECT_EQ(HostErrors(), std::vector<std::string>{});
  EXPECT_EQ(Eval("JSON.stringify([__zwire.frameStats.frames, __zwire.frameStats.presents])"),
            "[1,1]");
  // The page paces itself: no frame end and no flags.
  EXPECT_TRUE(page_->RecordsOf(kOpFrameEnd).empty());
  for (const double fraction : FlushFractions()) EXPECT_EQ(fraction, 0.0);
  EXPECT_EQ(page_->wire().canvas().width, 64u);
}

TEST_F(CanvasPageTest, ATextureKeptPastItsPresentNamesNothing) {
  StartWith("page");
  Run("requestAnimationFrame(() => { globalThis.kept = ctx.getCurrentTexture(); draw(); });");
  page_->Frame();
  page_->RunUntilIdle();
  EXPECT_EQ(Eval("kept._id"), "0");
  // Its id went back to the page; a later view of the kept wrapper fails on the host instead of
  // viewing whatever took the id over.
  Run("globalThis.other = device.createBuffer({ size: 16, usage: GPUBufferUsage.COPY_DST });"
      "kept.createView(); __zwire.flush();");
  EXPECT_EQ(HostErrors(), std::vector<std::string>{"wire: 0 is not a live GPUTexture"});
}

TEST_F(CanvasPageTest, ACanvasDrawnFromATimerIsPresentedOnceAtTheEndOfItsTask) {
  StartWith("page");
  Run("draw(); draw(); globalThis.same = ctx.getCurrentTexture() === ctx.getCurrentTexture();");
  EXPECT_EQ(Eval("same"), "true");
  EXPECT_EQ(page_->RecordsOf(kOpCurrentTexture).size(), 1u);
  EXPECT_EQ(page_->RecordsOf(kOpPresent).size(), 1u);
  EXPECT_EQ(Presents(), 1u);
  EXPECT_EQ(Eval("ctx._cur"), "null");
}

TEST_F(CanvasPageTest, AnExceptionInACallbackLeavesTheOtherCallbacksAndThePresent) {
  StartWith("page");
  Run(R"js(
    requestAnimationFrame(() => { throw new Error("first callback"); });
    requestAnimationFrame(() => draw());
    globalThis.cancelled = requestAnimationFrame(() => { globalThis.ranCancelled = true; });
    cancelAnimationFrame(cancelled);
  )js");
  page_->Frame();
  page_->RunUntilIdle();
  EXPECT_EQ(Presents(), 1u);
  EXPECT_EQ(Eval("globalThis.ranCancelled"), "undefined");
  ASSERT_EQ(page_->uncaught().size(), 1u);
  EXPECT_NE(page_->uncaught()[0].find("first callback"), std::string::npos);
}

TEST_F(CanvasPageTest, HostTicksRunFramesAndTheFrameEndSaysWhetherTheNextTickWasTaken) {
  StartWith("host");
  page_->ClearSeen();
  Run("frames = 3; requestAnimationFrame(loop);");
  EXPECT_EQ(page_->MessagesOf("want").size(), 1u);
  EXPECT_TRUE(page_->wire().ticks().page_wants_tick);

  // The host's tick: the frame presents and wants more, and H_TICK equals the ticks taken.
  ASSERT_TRUE(page_->HostTick());
  page_->RunUntilIdle();
  EXPECT_EQ(Presents(), 1u);
  EXPECT_EQ(FlushFractions().back(), 0.5);
  ASSERT_EQ(page_->RecordsOf(kOpFrameEnd).size(), 1u);
  EXPECT_EQ(page_->RecordsOf(kOpFrameEnd)[0].words.size(), 6u);
  EXPECT_EQ(page_->RecordsOf(kOpFrameEnd)[0].words[1], 1u);  // want
  EXPECT_TRUE(page_->wire().ticks().frame_end_seen);
  EXPECT_EQ(page_->wire().frame_clock().fe_page_ms.size(), 1u);

  // A tick issued ahead (H_TICK one above the ticks the page took when its frame ends): the
  // page takes it at its frame end without a message.
  Tick(page_->app());
  ASSERT_TRUE(page_->HostTick(true));
  page_->RunUntilIdle();
  const std::vector<double> fractions = FlushFractions();
  EXPECT_EQ(std::count(fractions.begin(), fractions.end(), 0.25), 1)
      << ::testing::PrintToString(fractions);
  EXPECT_EQ(Eval("__zwire.frameStats.selfTicks"), "1");
  EXPECT_EQ(Presents(), 3u);
  EXPECT_EQ(page_->wire().ticks().ticks_delivered, 3u);
  EXPECT_EQ(page_->wire().frame_clock().ticks_by_kind[2], 1u);
  // The last frame wanted nothing more: a plain flush.
  EXPECT_EQ(fractions.back(), 0.0);
  EXPECT_EQ(page_->RecordsOf(kOpFrameEnd).back().words[1], 0u);
}

TEST_F(CanvasPageTest, HostPacedFramesWithoutAPresentOweTicksThatNeedNoLatencySignal) {
  StartWith("host");
  Run(R"js(
    globalThis.idle = 3;
    const again = () => { if (--idle > 0) requestAnimationFrame(again); };
    requestAnimationFrame(again);
  )js");
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(page_->HostTick(true));
    page_->RunUntilIdle();
  }
  EXPECT_EQ(page_->wire().ticks().owed_ticks, 2u);
  EXPECT_EQ(Presents(), 0u);
  // Two ticks go without the frame-latency object.
  EXPECT_TRUE(page_->HostTick());
  EXPECT_TRUE(page_->HostTick());
  EXPECT_EQ(page_->wire().ticks().owed_ticks, 0u);
}

TEST_F(CanvasPageTest, OutsideAFrameDrawImageDrawsNothingAndCreateImageBitmapWaitsThreeSeconds) {
  StartWith("page");
  Run(R"js(
    globalThis.target = new OffscreenCanvas(4, 4);
    const t = target.getContext("2d");
    t.putImageData(new ImageData(new Uint8ClampedArray(64).fill(7), 4, 4), 0, 0);
    t.drawImage(canvas, 0, 0);
    globalThis.pixel = Array.from(t.getImageData(0, 0, 1, 1).data).join();
    createImageBitmap(canvas).then(() => { globalThis.outcome = "resolved"; },
                                   (e) => { globalThis.outcome = e.name + ": " + e.message; });
    // Other sources are the browser's business.
    createImageBitmap(new ImageData(2, 1)).then((b) => { globalThis.plain = b.width; });
  )js");
  EXPECT_EQ(Eval("pixel"), "7,7,7,7");
  EXPECT_TRUE(page_->RecordsOf(65).empty());
  EXPECT_EQ(Eval("plain"), "2");
  EXPECT_EQ(Eval("ctx._snapWait.length"), "1");
  page_->AdvanceClock(2999);
  Run("0");
  EXPECT_EQ(Eval("String(globalThis.outcome)"), "undefined");
  page_->AdvanceClock(2);
  Run("0");
  EXPECT_EQ(Eval("outcome"), "InvalidStateError: gpu-wire: no frame within 3 s");
  EXPECT_EQ(Eval("ctx._snapWait.length"), "0");
  // The next frame has no taker left.
  Run("draw();");
  EXPECT_TRUE(page_->RecordsOf(65).empty());
}

TEST_F(CanvasPageTest, AnSrgbCanvasGivesNoSnapshotAtOnceInsteadOfATimeOut) {
  StartWith("page");
  Run("ctx.configure({ device, format: 'rgba8unorm-srgb' });");
  ::testing::internal::CaptureStderr();
  // The page's clock stands still: a snapshot that waited for its time-out would never end.
  Run(R"js(
    requestAnimationFrame(() => {
      draw();
      globalThis.target = new OffscreenCanvas(1, 1);
      const t = target.getContext("2d");
      t.putImageData(new ImageData(new Uint8ClampedArray([7, 7, 7, 7]), 1, 1), 0, 0);
      t.drawImage(canvas, 0, 0);
      globalThis.pixel = Array.from(t.getImageData(0, 0, 1, 1).data).join();
      createImageBitmap(canvas).then(() => { globalThis.outcome = "resolved"; },
                                     (e) => { globalThis.outcome = e.name + ": " + e.message; });
    });
  )js");
  page_->Frame();
  page_->RunUntilIdle();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Eval("pixel"), "7,7,7,7");
  EXPECT_EQ(Eval("outcome"), "InvalidStateError: gpu-wire: no canvas frame");
  // One transfer for each (a failed one is not kept for the frame), each counted as failed (a
  // timed-out one is not counted), and no warning.
  EXPECT_EQ(Eval("__zwire.stats.snaps"), "2");
  EXPECT_EQ(page_->RecordsOf(kOpSnap).size(), 2u);
  EXPECT_EQ(Warnings(), std::vector<std::string>{});
  EXPECT_NE(err.find("[wire] shot: canvas 64x32 Some(Rgba8UnormSrgb) not readable\n"
                     "[wire] snapshot failed: canvas format not readable\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(Presents(), 1u);
}

// The capture lines of a run, without the swapchain's own.
std::string ShotLines(const std::string& err) {
  std::istringstream in(err);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("[wire] shot", 0) == 0) out += line + "\n";
  }
  return out;
}

TEST_F(CanvasPageTest, AShotCapturesTheNextPresentOnceAndAFailureOnlyPrints) {
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                                    ("canvas_shot_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string good = (dir / "shot.bmp").string();
  const std::string missing = (dir / "missing" / "shot.bmp").string();
  struct Row {
    const char* name;
    const char* format;
    std::optional<std::string> path;  // --wire-shot
    std::string lines;
    uint64_t file_bytes;  // of `path`; 0: no file
  } rows[] = {
      {"written", "rgba8unorm", good, "[wire] shot: " + good + "\n", 64 * 32 * 4 + 54},
      {"an sRGB canvas", "bgra8unorm-srgb", good,
       "[wire] shot: canvas 64x32 Some(Bgra8UnormSrgb) not readable\n", 0},
      {"a missing directory", "rgba8unorm", missing,
       "[wire] shot failed: cannot write " + missing + ": No such file or directory\n", 0},
      {"no --wire-shot", "rgba8unorm", std::nullopt, "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(good);
    StartWith("page", row.path);
    Run(std::string("ctx.configure({ device, format: '") + row.format + "' });");
    ::testing::internal::CaptureStderr();
    // Two presents after one "shot": only the first is captured.
    Run("chrome.webview.postMessage({ t: 'shot' }); draw();");
    Run("draw();");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ShotLines(err), row.lines) << err;
    EXPECT_EQ(Presents(), 2u);
    EXPECT_EQ(HostErrors(), std::vector<std::string>{});
    EXPECT_FALSE(page_->wire().canvas().shot_request.has_value());
    if (row.path) {
      const bool exists = std::filesystem::exists(*row.path);
      EXPECT_EQ(exists, row.file_bytes != 0);
      if (exists) EXPECT_EQ(std::filesystem::file_size(*row.path), row.file_bytes);
    }
    page_.reset();
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zantrel_host::wire::testing

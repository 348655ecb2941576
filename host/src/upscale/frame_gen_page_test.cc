// A page switches frame generation on and off between its frames: the in-process page against a
// real wire on Null, whose seams (upscalers and frame generation) and own swapchain are served by
// the process's FrameGen and UpscalerHost over the signed stand-ins.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/src/presentation/swapchain.h"
#include "host/src/upscale/frame_gen.h"
#include "host/src/upscale/frame_gen_callbacks.h"
#include "host/src/upscale/upscaler_host.h"
#include "host/src/upscale/upscaler_wire.h"
#include "host/src/upscale/vendor_sdk.h"
#include "host/src/wire/testing/page_test_fixture.h"
#include "platform/signature/trust.h"

namespace zantrel_host {
namespace {

using wire::testing::PageTest;

// `note` keeps a promise's outcome as text in `out`, which reads "pending" until the promise
// settles; an undefined result shows as null. `frame` draws nothing by itself: it queues an
// animation callback that runs at the page's next Frame(). `during` runs last in that callback,
// after the submit and the prepare.
constexpr char kPage[] = R"js(
globalThis.note = (p) => {
  globalThis.out = "pending";
  p.then((v) => { globalThis.out = "ok: " + JSON.stringify(v === undefined ? null : v); },
         (e) => { globalThis.out = e.name + ": " + e.message; });
};
globalThis.canvas = document.createElement("canvas");
canvas.width = 64;
canvas.height = 32;
globalThis.ctx = canvas.getContext("webgpu");
ctx.configure({ device, format: "rgba8unorm" });
const texture = (format) => device.createTexture({ size: [64, 32], format,
                                                   usage: GPUTextureUsage.TEXTURE_BINDING });
globalThis.depth = texture("depth32float");
globalThis.motion = texture("rg16float");
// A frame: the canvas cleared, then (with generation) its prepare; `during` runs in it.
globalThis.frame = (prepare, during) => requestAnimationFrame(() => {
  const encoder = device.createCommandEncoder();
  const pass = encoder.beginRenderPass({ colorAttachments: [{
    view: ctx.getCurrentTexture().createView(), loadOp: "clear", storeOp: "store",
    clearValue: [0, 0, 1, 1] }] });
  pass.end();
  device.queue.submit([encoder.finish()]);
  if (prepare) host.framegen.prepare({ depth, motion });
  if (during) during();
});
)js";

class FrameGenPageTest : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    auto ffx = LoadFfx(ZANTREL_TESTKEYS_DIR, zsig::BuiltInTrust());
    ASSERT_TRUE(ffx.ok()) << ffx.error().Text();
    frame_gen_ = std::make_shared<FrameGen>(*ffx, FrameGenVariant::kHwnd,
                                            FrameGenOptions{nullptr, [](std::string_view) {}, nullptr});
    host_ = std::make_shared<UpscalerHost>(nullptr, *ffx, nullptr, frame_gen_);
    // The registry is built with frame generation, so the link back can be set only once both
    // exist.
    frame_gen_->set_upscaler_host(host_);
    wire::testing::WirePageOptions options;
    // The wire, the page and its swapchain get the same two objects the test holds, so the test
    // can read their counters directly.
    options.upscaler_host = std::make_shared<UpscalerWireHost>(host_);
    options.frame_gen = frame_gen_;
    options.swapchain_frame_gen = frame_gen_;
    options.width = 64;
    options.height = 32;
    Start(std::move(options));
    // As the page set-up does: the page starts on a plain swapchain.
    frame_gen_->set_page_driven(true);
    ASSERT_TRUE(page_->own_swapchain()->SetFramegen(false).ok());
    GetDevice();
    Run(kPage);
    // front() is evaluated only when the assertion fails, and then the list is not empty.
    ASSERT_TRUE(page_->uncaught().empty()) << page_->uncaught().front();
  }

  // The swapchain lets go before frame generation shuts down. The null checks cover a SetUp that
  // stopped early.
  void TearDown() override {
    if (page_ && page_->own_swapchain() != nullptr) page_->own_swapchain()->Unconfigure();
    if (frame_gen_) frame_gen_->ShutdownReport();
    PageTest::TearDown();
  }

  // Each round queues one callback, runs it with Frame() and drains what it started, so a round is
  // one page frame.
  void Frames(int count, bool prepare) {
    for (int i = 0; i < count; ++i) {
      Run(std::string("frame(") + (prepare ? "true" : "false") + ");");
      page_->Frame();
      page_->RunUntilIdle();
    }
  }

  const presentation::SwapchainBuffers* Configured() const {
    return page_->own_swapchain()->configured();
  }

  std::shared_ptr<FrameGen> frame_gen_;
  std::shared_ptr<UpscalerHost> host_;
};

// Follows one page through plain, generated and plain frames again. The swapchain's own counter
// moves for plain presents, the callback counter for generated ones, so together they show which
// way a frame went.
TEST_F(FrameGenPageTest, GenerationSwitchesOnAndOffAtFrameBoundaries) {
  Frames(1, false);
  ASSERT_NE(Configured(), nullptr);
  EXPECT_FALSE(Configured()->framegen);
  const uint64_t plain = page_->own_swapchain()->present_counter();
  EXPECT_EQ(plain, 1u);

  // Asked for inside a frame: the frame goes out plain, the switch comes with its end.
  Run("frame(false, () => note(host.framegen.set({ device })));");
  page_->Frame();
  page_->RunUntilIdle();
  // The frame that asked for generation was still presented plainly: the counter goes from 1 to 2.
  EXPECT_EQ(page_->own_swapchain()->present_counter(), plain + 1);
  const std::string on = Eval("out");
  // Compared up to "vramMB", whose number is not fixed here.
  EXPECT_EQ(on.substr(0, on.find(",\"vramMB\"")),
            R"(ok: {"enabled":true,"provider":"stand-in framegeneration 1.0.0","variant":"hwnd")");
  ASSERT_NE(Configured(), nullptr);
  EXPECT_TRUE(Configured()->framegen);
  EXPECT_TRUE(frame_gen_->live());

  // The counter is a free function's and not tied to this fixture, so the test compares
  // differences.
  const uint64_t presents_before = FramegenPresentCallbacks();
  Frames(3, true);
  // Present callbacks can come after the page's frame has ended; without the wait the count of 6
  // could be read too early.
  frame_gen_->WaitForPresents();
  EXPECT_EQ(frame_gen_->prepares(), 3u);
  EXPECT_EQ(frame_gen_->skipped(), 0u);
  // Each real frame: a generated and a real present, none through the plain counter.
  EXPECT_EQ(FramegenPresentCallbacks() - presents_before, 6u);
  EXPECT_EQ(page_->own_swapchain()->present_counter(), plain + 1);
  EXPECT_EQ(page_->wire().host_calls().prepares, 3u);

  // Asked for between frames, the switch is done without a further Frame().
  Run("note(host.framegen.set({ device, enabled: false }));");
  EXPECT_EQ(Eval("out"), R"(ok: {"enabled":false})");
  ASSERT_NE(Configured(), nullptr);
  EXPECT_FALSE(Configured()->framegen);
  EXPECT_FALSE(frame_gen_->live());
  EXPECT_EQ(frame_gen_->swapchain(), nullptr);
  Frames(1, false);
  // Plain presents count again: 1 + 2 = 3 in all.
  EXPECT_EQ(page_->own_swapchain()->present_counter(), plain + 2);
  EXPECT_EQ(HostErrors(), std::vector<std::string>{});
}

}  // namespace
}  // namespace zantrel_host

// The page's host calls in the in-process page against a real wire on Dawn's Null back end and
// the vendor stand-ins: what each member sends, how its promise settles, the frame-generation
// switch at the frame boundary, and the checks the page makes before anything is written.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/src/wire/host_calls.h"
#include "host/src/wire/messages.h"
#include "host/src/wire/opcodes.h"
#include "host/src/wire/testing/page_test_fixture.h"
#include "host/src/wire/testing/standin_vendor.h"

namespace zantrel_host::wire::testing {
namespace {

// Settles a promise into globalThis.out as "ok: <JSON>" or "<error name>: <message>".
constexpr char kNote[] = R"js(
globalThis.note = (p) => {
  globalThis.out = "pending";
  p.then((v) => { globalThis.out = "ok: " + JSON.stringify(v === undefined ? null : v); },
         (e) => { globalThis.out = e.name + ": " + e.message; });
};
)js";

class HostCallsPageTest : public PageTest {
 protected:
  // Start takes the options by move, so they must be complete before it. ClearSeen comes last so
  // that the records of this setup do not show up in a test's counts.
  void StartWith(bool vendors) {
    WirePageOptions options = WithDevice();
    // With false both members stay null, so such a test must not reach through them.
    if (vendors) {
      upscalers_ = std::make_shared<StandinUpscalerHost>();
      upscalers_->copy = false;
      frame_gen_ = std::make_shared<StandinFrameGen>();
      options.upscaler_host = upscalers_;
      options.frame_gen = frame_gen_;
      // The stand-in frame generation has no swapchain side: no own swapchain to switch.
      options.own_swapchain = false;
    }
    Start(std::move(options));
    GetDevice();
    Run(kNote);
    Run(R"(
      globalThis.tex = (w, h) => device.createTexture({ size: [w, h], format: "rgba8unorm",
                                                        usage: 0x17 });
    )");
    page_->ClearSeen();
  }

  // Runs `call` (an expression giving a promise) and returns how it settled.
  std::string Settle(const std::string& call) {
    // `note` sets out to "pending" before it waits, so a promise that has not settled reads as
    // that and not as the previous call's result. The text becomes an argument of note(...), so it
    // must be one expression without a semicolon, and it must give a promise: a throw would happen
    // before `note` is entered and leave out as it was.
    Run("note(" + call + ");");
    return Eval("out");
  }

  // The arguments of the UP records of this step, as JSON texts.
  std::vector<std::string> UpArgs() const {
    std::vector<std::string> out;
    for (const SeenRecord& r : page_->RecordsOf(kOpUp)) {
      // Word 1 is the number of the call, word 2 its reply token, word 3 the text's length in
      // bytes, and the text starts at word 4. Cutting at the length drops the padding of the last
      // word: "{}" has length 2 and gives two characters although it takes up a whole word.
      std::string text(r.words.at(3), '\0');
      std::memcpy(text.data(), r.words.data() + 4, text.size());
      out.push_back(std::to_string(r.words.at(1)) + " " + text);
    }
    return out;
  }

  // Shared with the page's options, so that the tests look at the same objects the wire calls.
  std::shared_ptr<StandinUpscalerHost> upscalers_;
  std::shared_ptr<StandinFrameGen> frame_gen_;
};

// A query without a backend resolves with available false, while a create rejects. The rows with a
// bad device give a TypeError even here, which shows that the device argument is checked before
// the backend is looked for.
TEST_F(HostCallsPageTest, WithoutVendorsAQueryAnswersAndACreateIsNotSupported) {
  StartWith(false);
  struct Row {
    const char* call;
    std::string settled;
  };
  const Row rows[] = {
      {"host.upscaler.query(device)",
       R"j(ok: {"available":false,"reason":"no upscaler backend (--sl / --fsr / --xess)"})j"},
      {"host.upscaler.create({ device, kind: 'fsr', outputSize: [64, 64] })",
       "NotSupportedError: " + std::string(msg::kNoUpscalerBackend)},
      {"host.upscaler.query({})", "TypeError: host.upscaler.query(device): not a GPUDevice"},
      {"host.upscaler.create({ device: {}, outputSize: [1, 1] })",
       "TypeError: host.upscaler.create: not a live GPUDevice"},
      {"host.framegen.query(null)", "TypeError: host.framegen.query(device): not a GPUDevice"},
      {"host.framegen.set({})", "TypeError: host.framegen.set: not a live GPUDevice"},
      {"host.framegen.capture(2)", "NotSupportedError: frame generation: run with --fsr"},
      {"host.reflex.set()", "NotSupportedError: " + std::string(msg::kNoUpscalerBackend)},
      {"host.update.restart()", "ok: false"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.call);
    EXPECT_EQ(Settle(row.call), row.settled);
  }
  // The members exist without any vendor, so a page finds out what is supported from a query's
  // answer, not from whether the member is there.
  EXPECT_EQ(Eval("['upscaler', 'reflex', 'framegen', 'update', 'rt'].every((k) => k in host)"),
            "true");
}

TEST_F(HostCallsPageTest, CallsSendTheirArgumentsAsTheHostReadsThem) {
  StartWith(true);
  struct Row {
    const char* call;
    std::string sent;
  };
  const Row rows[] = {
      {"host.reflex.set({ mode: 'max' })", R"(5 {"mode":0,"frameLimitUs":0})"},
      {"host.reflex.set({ mode: 'boost', frameLimitUs: 8333.7, pace: 'auto' })",
       R"(5 {"mode":2,"frameLimitUs":8333,"pace":true})"},
      {"host.reflex.set({ pace: 1 })", R"(5 {"mode":1,"frameLimitUs":0,"pace":false})"},
      {"host.upscaler.create({ device, kind: 'fsr', outputSize: [64.9, 32], hdr: true,"
       " autoExposure: true, sharpness: 'x', preset: 7 })",
       R"(2 {"kind":"fsr","mode":"quality","w":64,"h":32,"flags":9,"sharpness":0,"preset":"7"})"},
      {"host.framegen.set({ device, depthInfinite: true })",
       R"(8 {"enabled":true,"flags":4,"limit":true})"},
      {"host.framegen.capture(3)", R"(10 {"count":3})"},
      {"host.framegen.stats()", R"(9 {"reset":false})"},
      {"host.update.state()", "11 {}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.call);
    // Cleared for each row, so that the one-element comparison below also proves that the call
    // sent no second UP record.
    page_->ClearSeen();
    Settle(row.call);
    EXPECT_EQ(UpArgs(), std::vector<std::string>{row.sent});
  }
  // The page sends pace as a boolean, so the last (1, which is neither "auto" nor true) turned
  // the pacer off.
  EXPECT_FALSE(page_->wire().pacer().enabled());
  EXPECT_EQ(upscalers_->reflex_options().calls.front(), (std::pair<uint32_t, uint32_t>{0, 0}));
}

TEST_F(HostCallsPageTest, AnUpscalerEvaluatesThroughItsRecordAndIsDestroyedWithoutAReply) {
  StartWith(true);
  Settle("host.upscaler.create({ device, kind: 'fsr', outputSize: [8, 4] })"
         ".then((u) => (globalThis.up = u))");
  // No mode was given, so the default "quality" applies, and the 8 x 4 output is rendered at half
  // size, 4 x 2.
  ASSERT_EQ(Eval("JSON.stringify([up.kind, up.mode, up.renderSize, up.outputSize])"),
            R"(["fsr","quality",[4,2],[8,4]])");

  struct Row {
    const char* args;
    const char* error;
  };
  // The textures are checked before the guides. Only the last row passes the texture checks, so it
  // is the one that gets as far as clearing the output before it throws.
  const Row rows[] = {
      {"{}", "TypeError: host.upscaler.evaluate: color is not a GPUTexture"},
      {"{ color: t, depth: t, motion: {}, output: t }",
       "TypeError: host.upscaler.evaluate: motion is not a GPUTexture"},
      {"{ color: t, depth: t, motion: t, output: t, exposure: 5 }",
       "TypeError: host.upscaler.evaluate: exposure is not a GPUTexture"},
      // The guides are checked after the output's first clear.
      {"{ color: t, depth: t, motion: t, output: t, guides: { normalRoughness: t, albedo: t } }",
       "TypeError: host.upscaler.evaluate: guides.specularAlbedo is not a GPUTexture"},
  };
  // Made before ClearSeen, so that the creation of the texture is not among the records counted
  // below.
  Run("globalThis.t = tex(8, 4);");
  page_->ClearSeen();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    EXPECT_EQ(Eval(std::string("(() => { try { up.evaluate(") + row.args +
                   "); return 'no error'; } catch (e) { return e.name + ': ' + e.message; } })()"),
              row.error);
  }
  // The page may still hold the records it has written; they must reach the wire before they are
  // counted.
  Run("__zwire.flush();");
  EXPECT_EQ(page_->RecordsOf(kOpSubmit).size(), 1u);  // the clear of the output, once
  EXPECT_TRUE(page_->RecordsOf(kOpUpEval).empty());

  // The first call has neither guides nor a camera and the second has both, so the two records
  // show the short and the long form.
  Run(R"(
    up.evaluate({ color: t, depth: t, motion: t, output: t, jitter: [0.5, -0.5], reset: true });
    up.evaluate({ color: t, depth: t, motion: t, output: t,
                  guides: { normalRoughness: t, albedo: t, specularAlbedo: t },
                  camera: { near: 2, worldToView: Array(16).fill(3) } });
  )");
  const auto evals = Payloads(kOpUpEval);
  ASSERT_EQ(evals.size(), 2u);
  // Guides and camera make the second record 36 words longer. In it, word 84 is the last guide's
  // texture id, and the 32 words from 85 to the end start with worldToView.
  EXPECT_EQ(evals[0].size(), 81u);
  EXPECT_EQ(evals[1].size(), 117u);
  float f[4];
  // The payload is made of 32-bit words, so a float is read by copying its bits; a conversion
  // would give the value of the bit pattern as an integer.
  std::memcpy(&f[0], &evals[0][7], 4);    // jitter x
  std::memcpy(&f[1], &evals[0][11], 4);   // reset
  std::memcpy(&f[2], &evals[0][15], 4);   // aspect from the render size
  std::memcpy(&f[3], &evals[1][85], 4);   // worldToView[0]
  EXPECT_EQ(f[0], 0.5f);
  EXPECT_EQ(f[1], 1.f);
  // The render size is 4 x 2, and 4 / 2 is 2.
  EXPECT_EQ(f[2], 2.f);
  EXPECT_EQ(f[3], 3.f);
  EXPECT_EQ(evals[1][84], 0u);  // specularHitDistance: none
  EXPECT_EQ(page_->RecordsOf(kOpSubmit).size(), 1u);  // the output was cleared before
  EXPECT_EQ(upscalers_->last_floats.size(), 106u);
  // Just the two evaluations that were sent count; the four calls that threw wrote no record.
  EXPECT_EQ(page_->wire().host_calls().evaluates, 2u);

  EXPECT_EQ(Settle("up.stats()"), R"(ok: {"evaluates":2})");
  page_->ClearSeen();
  Run("up.destroy();");
  ASSERT_EQ(page_->RecordsOf(kOpUp).size(), 1u);
  EXPECT_EQ(page_->RecordsOf(kOpUp)[0].words[2], 0u);  // token 0: no reply
  EXPECT_TRUE(page_->replies().empty());
  EXPECT_EQ(upscalers_->live(), 0u);
}

// Follows the switch in both of its modes. Outside a frame it takes effect at once; while the wire
// has a canvas texture it is held back until framegen_set runs, and a newer request rejects the
// one still waiting.
TEST_F(HostCallsPageTest, FrameGenerationResolvesAtTheFrameBoundary) {
  StartWith(true);
  // Between frames the switch answers during the decode of its record.
  EXPECT_EQ(Settle("host.framegen.set({ device, limit: false })"),
            R"(ok: {"enabled":true,"provider":"stand-in","variant":"new","vramMB":0})");
  EXPECT_FALSE(page_->wire().FramegenLimit());

  // Within a frame two requests: the first is superseded, the second waits for the present.
  page_->wire().SetCanvasTexture(999);
  // The handlers store into globals of their own, because `note` has a single `out` and two
  // promises are open at the same time.
  Run(R"(
    globalThis.first = "pending";
    globalThis.second = "pending";
    host.framegen.set({ device, enabled: false })
        .then(() => { first = "ok"; }, (e) => { first = e.name + ": " + e.message; });
    host.framegen.set({ device })
        .then((r) => { second = "ok " + r.enabled; }, (e) => { second = e.name; });
  )");
  // The first request is rejected as soon as the second arrives, without waiting for the end of
  // the frame.
  EXPECT_EQ(Eval("first"), "OperationError: superseded by a later host.framegen.set");
  EXPECT_EQ(Eval("second"), "pending");
  // The canvas texture is dropped before framegen_set, as at the end of a frame. RunUntilIdle then
  // lets the reply reach the page, and without it `second` could still read "pending".
  page_->wire().SetCanvasTexture(std::nullopt);
  page_->wire().framegen_set();  // what the present does after presenting
  page_->RunUntilIdle();
  EXPECT_EQ(Eval("second"), "ok true");
  // The earlier request had turned the limit off. The second one names no limit, and the default
  // that is sent, true, turns it on again.
  EXPECT_TRUE(page_->wire().FramegenLimit());

  EXPECT_EQ(Settle("host.framegen.capture(3)"), R"(ok: {"armed":3})");
  // A count of 0 arms nothing: it returns the names of the pictures taken since the capture of 3
  // was armed.
  EXPECT_EQ(Settle("host.framegen.capture(0)"),
            R"(ok: ["capture-0.bmp","capture-1.bmp","capture-2.bmp"])");
}

TEST_F(HostCallsPageTest, PrepareWritesItsRecordOrThrows) {
  StartWith(true);
  Run("globalThis.d = tex(4, 4);");
  // The function returns nothing when prepare does not throw, so a missing check cannot produce
  // the expected text.
  EXPECT_EQ(Eval("(() => { try { host.framegen.prepare({ depth: d, motion: 1 }); } "
                 "catch (e) { return e.message; } })()"),
            "host.framegen.prepare: motion is not a GPUTexture");
  Run("host.framegen.prepare({ depth: d, motion: d, camera: { far: 50, up: [0, 0, 1] } });");
  const auto preps = Payloads(kOpFgPrep);
  ASSERT_EQ(preps.size(), 1u);
  // Two texture ids, depth and motion, and the 21 floats compared below. Of those, far is the 50
  // from the script at index 6, and near stays at its default of 0.1 just before it.
  ASSERT_EQ(preps[0].size(), 23u);
  EXPECT_EQ(frame_gen_->last_floats,
            (std::vector<float>{0, 0, 1, 1, 0, 0.1f, 50, 1, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, -1}));
}

// The origin flag is changed while the page is running, without a reload. The same call is refused
// and then answered, so the flag counts at the time of the call.
TEST_F(HostCallsPageTest, UpdateOffTheAllowedOriginIsNotSupported) {
  StartWith(false);
  page_->SetOnAllowedOrigin(false);
  EXPECT_EQ(Settle("host.update.state()"),
            "NotSupportedError: host.update: the page is off the allowed origin");
  page_->SetOnAllowedOrigin(true);
  EXPECT_EQ(Settle("host.update.state().then((s) => s.installed)"), "ok: false");
}

TEST_F(HostCallsPageTest, ANewDocumentDestroysThePagesUpscalers) {
  StartWith(true);
  Settle("host.upscaler.create({ device, kind: 'xess', outputSize: [4, 4] })");
  ASSERT_EQ(upscalers_->live(), 1u);
  page_->Reload();
  page_->RunUntilIdle();
  EXPECT_EQ(upscalers_->live(), 0u);
  EXPECT_TRUE(page_->wire().host_calls().page_upscalers.empty());
}

// StartWith does not fit here because it attaches a device from outside, and this test needs one
// the wire can replace. The order checked is loss, new device, then destruction, with dropQueue as
// the last call to the vendor host.
TEST_F(HostCallsPageTest, ANewDeviceDestroysThePagesUpscalersAndDropsTheQueue) {
  upscalers_ = std::make_shared<StandinUpscalerHost>();
  WirePageOptions options;  // the wire makes its own device, so that a loss replaces it
  options.upscaler_host = upscalers_;
  Start(std::move(options));
  GetDevice();
  Run(kNote);
  ASSERT_EQ(Settle("host.upscaler.create({ device, kind: 'fsr', outputSize: [4, 4] })"
                   ".then((u) => u.renderSize)"),
            "ok: [2,2]");
  Run("device.destroy();");
  // The loss is not reported within the destroy call, so the test waits for it. Without this wait
  // the next line could pass simply because nothing had happened yet.
  ASSERT_TRUE(page_->RunUntil([&] { return page_->wire().device_lost(); }));
  EXPECT_EQ(upscalers_->live(), 1u);  // the loss alone keeps them until the next device
  Run("adapter.requestDevice().then((d) => { globalThis.device2 = d; });");
  EXPECT_EQ(Eval("typeof device2"), "object");
  EXPECT_EQ(upscalers_->live(), 0u);
  EXPECT_TRUE(page_->wire().host_calls().page_upscalers.empty());
  EXPECT_EQ(upscalers_->calls.back(), "dropQueue");
}

}  // namespace
}  // namespace zantrel_host::wire::testing

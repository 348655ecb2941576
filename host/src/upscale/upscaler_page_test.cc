// The page's upscalers reach the process's registry: the in-process page against a real wire on
// Dawn's Null back end, with the wire's seam served by an UpscalerHost over the signed stand-ins.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "host/src/upscale/upscaler_host.h"
#include "host/src/upscale/upscaler_wire.h"
#include "host/src/upscale/vendor_sdk.h"
#include "host/src/wire/testing/page_test_fixture.h"
#include "platform/signature/trust.h"

namespace zantrel_host {
namespace {

using wire::testing::PageTest;

// Gives each test a live page and keeps the registry behind it in host_, so a test can act through
// script and check the result from C++.
class UpscalerPageTest : public PageTest {
 protected:
  // The libraries load before Start because the wire host goes in with the page's options. The
  // script helpers come last, as tex needs the device that GetDevice provides.
  void SetUp() override {
    PageTest::SetUp();
    auto ffx = LoadFfx(ZANTREL_TESTKEYS_DIR, zsig::BuiltInTrust());
    ASSERT_TRUE(ffx.ok()) << ffx.error().Text();
    auto xess = LoadXess(ZANTREL_TESTKEYS_DIR, zsig::BuiltInTrust());
    ASSERT_TRUE(xess.ok()) << xess.error().Text();
    // The Streamline argument is null, so the tests here create only "fsr" and "xess" upscalers.
    host_ = std::make_shared<UpscalerHost>(nullptr, std::move(ffx).value(),
                                           std::move(xess).value());
    wire::testing::WirePageOptions options = WithDevice();
    options.upscaler_host = std::make_shared<UpscalerWireHost>(host_);
    options.own_swapchain = false;
    Start(std::move(options));
    GetDevice();
    // note records how a promise ends as one string in out. An undefined result is written as
    // null, giving "ok: null".
    Run(R"js(
      globalThis.note = (p) => {
        globalThis.out = "pending";
        p.then((v) => { globalThis.out = "ok: " + JSON.stringify(v === undefined ? null : v); },
               (e) => { globalThis.out = e.name + ": " + e.message; });
      };
      // Inputs sampled, the output a storage texture the page clears once.
      globalThis.tex = (w, h, usage) => device.createTexture({ size: [w, h],
                                                               format: "rgba8unorm", usage });
    )js");
  }

  // note sets out to "pending" first, so a promise that has not settled reads as "pending" and not
  // as an earlier call's answer.
  std::string Settle(const std::string& call) {
    Run("note(" + call + ");");
    return Eval("out");
  }

  std::shared_ptr<UpscalerHost> host_;
};

TEST_F(UpscalerPageTest, CreateEvaluateStatsAndDestroyReachTheRegistry) {
  ASSERT_EQ(Settle("host.upscaler.create({ device, kind: 'fsr', outputSize: [8, 4] })"
                   ".then((u) => { globalThis.up = u; return u.outputSize; })"),
            "ok: [8,4]");
  ASSERT_EQ(host_->instances().size(), 1u);
  // The script only hands back outputSize, so the id comes from the registry, which holds exactly
  // one instance here.
  const uint32_t id = host_->instances().begin()->first;
  Run(R"js(
    globalThis.input = tex(4, 2, 0x04);
    globalThis.output = tex(8, 4, 0x08 | 0x10);
    up.evaluate({ color: input, depth: input, motion: input, output });
    __zwire.flush();
  )js");
  EXPECT_EQ(host_->instances().at(id).evaluates, 1u);
  const std::string stats = Settle("up.stats()");
  EXPECT_NE(stats.find("\"evaluates\":1"), std::string::npos) << stats;
  Run("up.destroy(); __zwire.flush();");
  EXPECT_TRUE(host_->instances().empty());
}

TEST_F(UpscalerPageTest, ANewDocumentDestroysThePagesUpscalers) {
  ASSERT_EQ(Settle("host.upscaler.create({ device, kind: 'xess', mode: 'aa', outputSize: [4, 4] })"
                   ".then((u) => u.outputSize)"),
            "ok: [4,4]");
  ASSERT_EQ(host_->instances().size(), 1u);
  // The script never calls destroy, so an empty registry afterwards has to come from the reload.
  page_->Reload();
  page_->RunUntilIdle();
  EXPECT_TRUE(host_->instances().empty());
}

}  // namespace
}  // namespace zantrel_host

// The measured page's messages in the in-process page: the mark that starts a measured window,
// the statistics answer with its CPU figures, and the shared-buffer probe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/src/wire/testing/page_test_fixture.h"

namespace zantrel_host::wire::testing {
namespace {

class StatsPageTest : public PageTest {
 protected:
  void SetUp() override {
    Start(WithDevice());
    GetDevice();
    Run("globalThis.got = []; globalThis.__zwireOnMessage = (m) => got.push(m);");
  }
  Json Got(size_t i) { return Json::parse(Eval("JSON.stringify(got[" + std::to_string(i) + "])")); }
};

TEST_F(StatsPageTest, AMarkStartsTheWindowAfterWhatWasWrittenBeforeIt) {
  Run(R"(
    for (let i = 0; i < 3; i++) device.createBuffer({ size: 16, usage: 8 });
    __zwire.mark("start");
    device.createBuffer({ size: 16, usage: 8 });
    __zwire.flush();
    chrome.webview.postMessage({ t: "hstats", k: 3 });
  )");
  const Json reply = Got(0);
  EXPECT_EQ(reply["t"], "hstats");
  EXPECT_EQ(reply["k"], 3);
  const Json& host = reply["host"];
  // The three records before the mark were decoded before the reset.
  EXPECT_EQ(host["records"], 1);
  EXPECT_EQ(host["perFrame"]["creates"], Json({{"1", 1}}));
  EXPECT_TRUE(host["alloc"].is_null());
  ASSERT_TRUE(host.contains("cpu"));
  EXPECT_TRUE(host["cpu"].contains("host"));

  // The statistics took the baseline: an end finds none and leaves the run's figures unset.
  Run(R"(__zwire.mark("end"); chrome.webview.postMessage({ t: "hstats", k: -1 });)");
  EXPECT_TRUE(page_->cpu_result().is_null());
  EXPECT_EQ(Got(1)["k"], 0);
  EXPECT_FALSE(Got(1)["host"].contains("cpu"));

  Run(R"(__zwire.mark("start"); __zwire.mark("end");)");
  EXPECT_TRUE(page_->cpu_result().contains("host"));
}

TEST_F(StatsPageTest, TheProbeAnswersForEveryWholeSize) {
  Run(R"(chrome.webview.postMessage({ t: "probe", sizes: [4096, -1, "x", 1.5, 65536] });)");
  EXPECT_EQ(Got(0).dump(),
            R"({"t":"probe","host":[{"size":4096,"created":true,"post":true,"err":null},)"
            R"({"size":65536,"created":true,"post":true,"err":null}]})");
  // The page keeps its own buffer: probes carry no {"wire": 1}.
  Run("globalThis.buf = device.createBuffer({ size: 16, usage: 8 }); __zwire.flush();");
  EXPECT_EQ(HostErrors(), std::vector<std::string>{});
  page_->SetOnAllowedOrigin(false);
  Run(R"(chrome.webview.postMessage({ t: "probe", sizes: [4096] });)");
  EXPECT_EQ(Got(1).dump(), R"({"t":"probe","host":[]})");
}

}  // namespace
}  // namespace zantrel_host::wire::testing

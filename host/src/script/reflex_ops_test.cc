// The Reflex operations on a real isolate, over no registry, a registry without Streamline (as
// with --fsr alone) and Streamline over its signed stand-in on the Null back end: what each
// answers or throws, the mode actually applied (read from the stand-in's call log), and the fast
// entry agreeing with the general one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/src/script/host_ops.h"
#include "host/src/script/script_runtime_extensions.h"
#include "host/src/script/show_testing.h"
#include "host/src/upscale/streamline_test_fixture.h"
#include "host/src/upscale/upscaler_host.h"
#include "host/src/window/shared.h"
#include "runtime/runtime.h"
#include "runtime/test_support.h"

namespace zantrel_host {
namespace {

using ::testing::ElementsAre;
using zrt::testing::Eval;

using script_testing::kShowJs;

constexpr char kUnavailable[] = R"({"available":false})";

class ReflexOpsTest : public StreamlineTest {
 protected:
  void SetUp() override {
    StreamlineTest::SetUp();
    zrt::testing::StartTestV8();
  }
  void TearDown() override {
    runtime_.reset();
    ::unsetenv("ZANTREL_REFLEX_JS_MARKERS");
    StreamlineTest::TearDown();
  }

  // A runtime whose ops see `upscalers` (null: no vendor library loaded).
  void Start(SharedUpscalerHost upscalers) {
    std::vector<std::string> names;
    for (const zrt::OpDecl& op : HostOps()) names.push_back(op.name);
    std::vector<zrt::Extension> extensions =
        ScriptExtensions(std::make_shared<Shared>(), nullptr, nullptr, std::move(upscalers));
    extensions.push_back(zrt::testing::ExposeOps("reflex_ops_test", "ops", names, kShowJs));
    runtime_.reset();
    auto runtime = zrt::Runtime::Create({.extensions = std::move(extensions)});
    ASSERT_TRUE(runtime.ok()) << runtime.error().message;
    runtime_ = std::move(runtime).value();
  }
  std::string Show(const std::string& expression) {
    return Eval(*runtime_, "show(() => " + expression + ")");
  }

  std::unique_ptr<zrt::Runtime> runtime_;
};

TEST_F(ReflexOpsTest, WithoutStreamlineStatisticsAnswerAndSettingThrows) {
  struct Case {
    const char* name;
    SharedUpscalerHost upscalers;
    const char* set;
  };
  const Case cases[] = {
      {"no vendor library", nullptr,
       "DOMException/NotSupportedError: no upscaler backend (run with --sl and / or --fsr and / "
       "or --xess)"},
      {"a registry without Streamline", std::make_shared<UpscalerHost>(nullptr, nullptr, nullptr),
       "DOMException/NotSupportedError: Reflex: run with --sl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.upscalers);
    EXPECT_EQ(Show("ops.op_host_reflex_stats()"), kUnavailable);
    EXPECT_EQ(Show("ops.op_host_reflex_set(1, 0)"), c.set);
    EXPECT_EQ(Show("ops.op_host_reflex_set(1, 'fast')"), "TypeError/TypeError: expected u32");
  }
}

TEST_F(ReflexOpsTest, AModeAboveBoostAppliesBoost) {
  SharedStreamline sl = Bound(R"({"reflexReports": []})");
  ASSERT_TRUE(sl);
  Start(std::make_shared<UpscalerHost>(sl, nullptr, nullptr));
  EXPECT_EQ(Show("ops.op_host_reflex_set(7, 5000)"), "undefined");
  EXPECT_THAT(CallsNamed("slReflexSetOptions"),
              ElementsAre("slReflexSetOptions mode=2 limit=5000 markers=0 version=1"));
  EXPECT_EQ(Show("JSON.parse(ops.op_host_reflex_stats()).mode"), "2");
  EXPECT_EQ(Show("JSON.parse(ops.op_host_reflex_stats()).markers"), "real submits");

  // The fast entry, once V8 optimised the caller, applies the same.
  EXPECT_EQ(Eval(*runtime_, R"js(
(() => {
  const set = (m, l) => ops.op_host_reflex_set(m, l);
  %PrepareFunctionForOptimization(set);
  set(1, 0);
  set(1, 0);
  %OptimizeFunctionOnNextCall(set);
  set(9, 16000);
  return String(JSON.parse(ops.op_host_reflex_stats()).mode);
})()
)js"),
            "2");
  const std::vector<std::string> applied = CallsNamed("slReflexSetOptions");
  ASSERT_EQ(applied.size(), 3u);
  EXPECT_EQ(applied.back(), "slReflexSetOptions mode=2 limit=16000 markers=0 version=1");
}

TEST_F(ReflexOpsTest, StatisticsNameTheScriptMarkers) {
  ::setenv("ZANTREL_REFLEX_JS_MARKERS", "1", 1);
  SharedStreamline sl = Bound(R"({"reflexReports": [{"simStart": 1000, "simEnd": 3000,
                                                     "gpuRenderEnd": 9000}]})");
  ASSERT_TRUE(sl);
  Start(std::make_shared<UpscalerHost>(sl, nullptr, nullptr));
  const std::string stats = Show("ops.op_host_reflex_stats()");
  EXPECT_THAT(stats, ::testing::StartsWith(
                         R"j({"available":true,"mode":0,"markers":"js thread (old)",)j"
                         R"("lowLatencyAvailable":true,"latencyReportAvailable":true,"frames":1,)"
                         R"("simStartToGpuEndMs":{"median":8.0,"p95":8.0},)"));
  EXPECT_THAT(stats, ::testing::HasSubstr(R"("simMs":{"median":2.0,"p95":2.0})"));
}

// A driver without Reflex's plug-in refuses the options once a device is bound: a plain Error
// with the binding's text, not NotSupportedError.
TEST_F(ReflexOpsTest, ADriverWithoutReflexRefusesWithAnError) {
  SharedStreamline sl = Bound(R"({"features": [0, 4]})");
  ASSERT_TRUE(sl);
  Start(std::make_shared<UpscalerHost>(sl, nullptr, nullptr));
  EXPECT_EQ(Show("ops.op_host_reflex_set(1, 0)"), "Error/Error: Reflex not loaded");
  EXPECT_EQ(Show("ops.op_host_reflex_stats()"), kUnavailable);
}

}  // namespace
}  // namespace zantrel_host

// The page's adapter and device as the wire itself answers them, on Null and on Vulkan
// (lavapipe): navigator.gpu.requestAdapter, requestDevice with its refusals, destroy and the
// loss it brings, and the new device after it.
#include <gtest/gtest.h>

#include <string>

#include "host/src/wire/testing/wire_page.h"
#include "platform/gpu/adapter.h"

namespace zantrel_host::wire::testing {
namespace {

namespace gpu = zplatform::gpu;
using Json = WirePage::Json;

// Each test runs once per back end on a page without an attached device, so the adapter and the
// device come from the wire's own answers. The scripts leave their results in globals of the page
// (`adapter`, `device`, `deviceError`), which the tests then read with Eval.
class PageAdapterTest : public ::testing::TestWithParam<gpu::Backend> {
 protected:
  void SetUp() override {
    WirePageOptions options;
    options.backend = GetParam();
    page_ = WirePage::Start(std::move(options));
    ASSERT_NE(page_, nullptr);
    // The page's adapter and device requests have to be answered by the wire for the promises in
    // these tests to settle.
    page_->set_answer_requests(true);
    page_->RunUntilIdle();
  }

  void Run(const std::string& source) {
    page_->Run(source);
    page_->RunUntilIdle();
  }
  std::string Eval(const std::string& expression) { return page_->Eval(expression); }

  // `adapter` and `device` become globals of the page, or `deviceError` the refusal's text.
  void RequestDevice(const std::string& descriptor) {
    // deviceError is reset so that an earlier refusal is not mistaken for this one. `device` is
    // not: after a refusal it still holds the previous device, so check deviceError first.
    Run("globalThis.deviceError = undefined;"
        "navigator.gpu.requestAdapter()"
        ".then((a) => { globalThis.adapter = a; return a.requestDevice(" + descriptor + "); })"
        ".then((d) => { globalThis.device = d; },"
        "      (e) => { globalThis.deviceError = e.name + ': ' + e.message; });");
  }

  // A WebGPU feature the adapter lists.
  std::string SomeFeature() { return Eval("[...adapter.features][0]"); }

  std::unique_ptr<WirePage> page_;
};

// Each Run waits until the page is idle, so the first request has been answered before the second
// is made. The second must then be served from that answer, without a message, and its missing
// powerPreference makes no difference.
TEST_P(PageAdapterTest, TheAdapterIsTheWiresAndAskedForOnce) {
  Run(R"(
    globalThis.adapters = [];
    navigator.gpu.requestAdapter({powerPreference: 'low-power'}).then((a) => adapters.push(a));
  )");
  Run("navigator.gpu.requestAdapter().then((a) => adapters.push(a));");
  ASSERT_EQ(Eval("adapters.length"), "2");
  const auto asked = page_->MessagesOf("adapter");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["powerPreference"], "low-power");

  auto info = gpu::GetAdapterInfo(page_->wire().adapter());
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(Eval("adapters[1].info.description"), info->device);
  // Each call gives an adapter object of its own, but both share one info object.
  EXPECT_EQ(Eval("adapters[0] !== adapters[1] && adapters[0].info === adapters[1].info"), "true");
  EXPECT_EQ(Eval("adapters[0].isFallbackAdapter + ' ' + Object.isFrozen(adapters[0].limits) + ' ' "
                 "+ Object.keys(adapters[0].limits).length + ' ' + "
                 "adapters[0].limits.maxNonSamplerBindings"),
            "false true 57 1000000");
  EXPECT_EQ(Eval("[...adapters[0].features].every((f) => typeof f === 'string' && "
                 "f !== 'immediates' && f !== 'experimental-ray-query')"),
            "true");
}

TEST_P(PageAdapterTest, TheDeviceHasWhatItAskedFor) {
  // SomeFeature reads the global `adapter`, so one has to be there before the descriptor can be
  // put together.
  Run("navigator.gpu.requestAdapter().then((a) => { globalThis.adapter = a; });");
  const std::string feature = SomeFeature();
  RequestDevice("{requiredFeatures: ['" + feature + "'], requiredLimits: {maxBindGroups: 4}}");
  ASSERT_EQ(Eval("String(deviceError)"), "undefined");
  // The device lists just the feature it asked for, even when the adapter offers more.
  EXPECT_EQ(Eval("[...device.features].join()"), feature);
  EXPECT_EQ(Eval("device.limits.maxBindGroups + ' ' + device.queue._id + ' ' + "
                 "(device.adapterInfo === adapter.info)"),
            "4 2 true");
  EXPECT_NE(page_->wire().device(), nullptr);
}

TEST_P(PageAdapterTest, RefusalsAreOperationErrorsWithTheHostsText) {
  struct Row {
    const char* descriptor;
    std::string expected;  // the whole text, or its beginning when it ends in ": "
  } rows[] = {
      {"{requiredFeatures: ['immediates']}",
       "OperationError: requiredFeatures: immediates is not available on this adapter"},
      {"{requiredFeatures: [42, 'no-such-feature']}",
       "OperationError: requiredFeatures: unknown feature no-such-feature"},
      {"{requiredLimits: {maxBindGroups: '8'}}", "OperationError: requiredLimits: "},
      {"{requiredLimits: {maxBlasPrimitiveCount: '8'}}", "OperationError: requiredLimits: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.descriptor);
    RequestDevice(row.descriptor);
    const std::string refused = Eval("String(deviceError)");
    if (row.expected.ends_with(": ")) {
      // rfind with position 0 looks for a match at the very start, so this is a "starts with"
      // test. The size check after it makes sure that a reason follows the prefix.
      EXPECT_EQ(refused.rfind(row.expected, 0), 0u) << refused;
      EXPECT_GT(refused.size(), row.expected.size()) << refused;
    } else {
      EXPECT_EQ(refused, row.expected);
    }
    // A refused request builds no device, so every row starts from the same state.
    EXPECT_EQ(page_->wire().device(), nullptr);
  }
}

TEST_P(PageAdapterTest, DestroyLosesTheDeviceAndTheNextRequestBuildsANewOne) {
  RequestDevice("{}");
  ASSERT_EQ(Eval("String(deviceError)"), "undefined");
  // The handler on `lost` is attached before destroy, and Run returns once the page is idle, so
  // lostInfo is set by the time it is read.
  Run(R"(
    globalThis.old = device;
    old.lost.then((info) => { globalThis.lostInfo = info.reason + '|' + typeof info.message; });
    old.destroy();
  )");
  EXPECT_EQ(Eval("lostInfo"), "destroyed|string");
  EXPECT_TRUE(page_->wire().device_lost());

  // `adapter` is still the one from the first RequestDevice. The new device asks for a feature
  // that the first did not, so its feature list shows that it was built from the new descriptor.
  const std::string feature = SomeFeature();
  RequestDevice("{requiredFeatures: ['" + feature + "']}");
  ASSERT_EQ(Eval("String(deviceError)"), "undefined");
  EXPECT_EQ(Eval("device !== old"), "true");
  EXPECT_EQ(Eval("[...device.features].join()"), feature);
  EXPECT_FALSE(page_->wire().device_lost());
  // One message for the first device and one for its replacement: the loss itself does not make
  // the page ask again.
  EXPECT_EQ(page_->MessagesOf("device").size(), 2u);
  // The new device takes records: an encoder made and finished without an error.
  page_->ClearSeen();
  Run("device.createCommandEncoder().finish();");
  for (const Json& reply : page_->replies()) EXPECT_NE(reply.value("t", ""), "err") << reply.dump();
}

// The back end's name becomes part of the test name, which GoogleTest limits to letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Backends, PageAdapterTest,
                         ::testing::Values(gpu::Backend::kNull, gpu::Backend::kVulkan),
                         [](const ::testing::TestParamInfo<gpu::Backend>& info) {
                           return std::string(gpu::BackendName(info.param));
                         });

}  // namespace
}  // namespace zantrel_host::wire::testing

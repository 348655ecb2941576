// Pages get their adapter and device from the wire, on Dawn's Null back end and on lavapipe:
// the page script's requests against the wire's answers, both real.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "host/src/wire/testing/page_test_fixture.h"

namespace zantrel_host::wire::testing {
namespace {

namespace gpu = zplatform::gpu;

// Each test body runs once per back end listed in the instantiation at the end, and Options passes
// that back end to the page it starts.
class PageRequestTest : public PageTest, public ::testing::WithParamInterface<gpu::Backend> {
 protected:
  // The pipes setting is written before the caller's entries, so an entry of the same name in
  // `env` replaces it.
  WirePageOptions Options(std::map<std::string, std::string> env = {}) const {
    WirePageOptions options;
    options.backend = GetParam();
    options.env["ZANTREL_WIRE_PIPES"] = "0";
    for (const auto& [name, value] : env) options.env[name] = value;
    return options;
  }

  // Asks for a device with `descriptor`; its error text, or "" with `device` set.
  std::string AskDevice(const std::string& descriptor) {
    // Needs the page's global `adapter`. Starting from 'pending' keeps a promise that never
    // settles from reading as the "" of success, and a refusal leaves the previous `device` in
    // place.
    Run("globalThis.asked = 'pending'; adapter.requestDevice(" + descriptor + ").then("
        "(d) => { globalThis.device = d; asked = ''; }, (e) => { asked = e.name + ': ' + e.message; });");
    return Eval("asked");
  }

  // The first feature the adapter lists, or "" when it lists none.
  std::string SomeFeature() { return Eval("[...adapter.features][0] ?? ''"); }
};

TEST_P(PageRequestTest, EveryPowerPreferenceGetsTheAdapterAndADevice) {
  struct Case {
    const char* option;  // requestAdapter's argument
    bool high_performance;
    const char* sent;
  };
  // The first two rows pair a page preference with the opposite host option, so the sent text can
  // only come from the page. Without a preference the message still carries the field, as an empty
  // string.
  const Case cases[] = {
      {"{powerPreference: 'low-power'}", true, "low-power"},
      {"{powerPreference: 'high-performance'}", false, "high-performance"},
      {"undefined", true, ""},
      {"{}", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    WirePageOptions options = Options();
    options.high_performance = c.high_performance;
    Start(options);
    Run(std::string("navigator.gpu.requestAdapter(") + c.option + ").then((a) => "
        "{ globalThis.adapter = a; return a.requestDevice(); }).then((d) => { globalThis.device = d; });");
    // Every case starts its own page, so the count begins again at zero. It must hold before the
    // next line indexes the first message.
    ASSERT_EQ(page_->MessagesOf("adapter").size(), 1u);
    EXPECT_EQ(page_->MessagesOf("adapter")[0]["powerPreference"], c.sent);
    // A chain of && yields its last operand, so "string" comes back only if every earlier check
    // held; a failed one gives "false".
    EXPECT_EQ(Eval("/^0x[0-9a-f]{4,}$/.test(adapter.info.vendor) && "
                   "/^0x[0-9a-f]{4,}$/.test(adapter.info.device) && adapter.info.architecture === '' && "
                   "typeof adapter.info.description"),
              "string");
    // Counts the limit names, not their values: a limit added to or dropped from either object
    // changes these numbers.
    EXPECT_EQ(Eval("Object.keys(adapter.limits).length + ' ' + Object.keys(device.limits).length"),
              "57 57");
    EXPECT_EQ(Eval("device.adapterInfo === adapter.info"), "true");
  }
}

TEST_P(PageRequestTest, ADocumentAsksForItsAdapterOnceAndAReloadGetsTheLiveDevice) {
  Start(Options());
  GetDevice();
  Run("navigator.gpu.requestAdapter().then((a) => { globalThis.again = a; });");
  // Still one message after two requestAdapter calls: the second is answered inside the page, with
  // a new adapter object carrying the same description.
  EXPECT_EQ(page_->MessagesOf("adapter").size(), 1u);
  EXPECT_EQ(Eval("again !== adapter && again.info.description === adapter.info.description"),
            "true");
  // Kept as C++ strings because the reload discards the page's globals.
  const std::string feature = SomeFeature();
  const std::string features_before = Eval("[...device.features].join(',')");
  const std::string dimension = Eval("device.limits.maxTextureDimension2D");

  page_->Reload();
  page_->RunUntilIdle();
  // Messages accumulate across the reload, so two means one hello from each document.
  ASSERT_EQ(page_->MessagesOf("hello").size(), 2u);
  // The new document asks for more; the live device is what it gets, with its old features.
  GetDevice("{requiredFeatures: ['" + feature + "'], requiredLimits: {maxBindGroups: 1}}");
  EXPECT_EQ(page_->MessagesOf("adapter").size(), 2u);
  EXPECT_EQ(Eval("[...device.features].join(',')"), features_before);
  EXPECT_EQ(Eval("device.limits.maxTextureDimension2D"), dimension);
}

TEST_P(PageRequestTest, IndirectFirstInstanceIsHiddenButGrantedUnderTheSetting) {
  Start(Options());
  GetDevice();
  // An adapter without the feature could not show that the setting hides it, and the request below
  // needs it to be there.
  if (Eval("adapter.features.has('indirect-first-instance')") != "true") {
    GTEST_SKIP() << "the adapter has no indirect-first-instance";
  }
  // A second Start replaces the page with one whose wire has the setting.
  Start(Options({{"ZANTREL_WIRE_FI", "0"}}));
  Run("navigator.gpu.requestAdapter().then((a) => { globalThis.adapter = a; });");
  EXPECT_EQ(Eval("adapter.features.has('indirect-first-instance')"), "false");
  // The request succeeds although the adapter does not list the feature, and the device does not
  // list it either.
  EXPECT_EQ(AskDevice("{requiredFeatures: ['indirect-first-instance']}"), "");
  EXPECT_EQ(Eval("device.features.has('indirect-first-instance')"), "false");
}

TEST_P(PageRequestTest, RequiredFeaturesAndLimitsAreCheckedByName) {
  struct Case {
    std::string descriptor;
    std::string error;  // a prefix of the refusal; "" for a device
  };
  Start(Options());
  Run("navigator.gpu.requestAdapter().then((a) => { globalThis.adapter = a; });");
  // Read before the table is built, because the last row splices it into its descriptor.
  const std::string feature = SomeFeature();
  // Refusals first: a granted device stays the page's.
  const Case cases[] = {
      {"{requiredFeatures: ['nope']}", "OperationError: requiredFeatures: unknown feature nope"},
      {"{requiredFeatures: ['immediates']}",
       "OperationError: requiredFeatures: immediates is not available on this adapter"},
      {"{requiredFeatures: ['experimental-ray-query']}",
       "OperationError: requiredFeatures: experimental-ray-query is not available on this adapter"},
      {"{requiredLimits: {maxBindGroups: '8'}}", "OperationError: requiredLimits: "},
      {"{requiredLimits: {maxBlasPrimitiveCount: '8'}}", "OperationError: requiredLimits: "},
      // Beyond the adapter: refused by the implementation, in its own words.
      {"{requiredLimits: {maxTextureDimension2D: 2 * adapter.limits.maxTextureDimension2D}}",
       "OperationError: Required limit"},
      {"{requiredFeatures: [42" + (feature.empty() ? "" : ", '" + feature + "'") +
           "], requiredLimits: {notALimit: 5, maxTextureDimension2D: globalThis.dimension}}",
       ""},
  };
  // 16384 where the adapter allows it (lavapipe), else its own maximum (Null: 8192).
  Run("globalThis.dimension = Math.min(16384, adapter.limits.maxTextureDimension2D);");
  // Descriptors are evaluated in the page only when asked, so `dimension` had to be set before
  // this loop, not before the table.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.descriptor);
    const std::string asked = AskDevice(c.descriptor);
    // Compares only as much text as the row gives. An empty prefix would match any error, hence
    // the full comparison on the next line.
    EXPECT_EQ(asked.substr(0, c.error.size()), c.error);
    if (c.error.empty()) EXPECT_EQ(asked, "");
  }
  // `device` is now the last row's, which was granted although it also named 42 and notALimit.
  if (!feature.empty()) EXPECT_EQ(Eval("device.features.has('" + feature + "')"), "true");
  EXPECT_EQ(Eval("device.limits.maxTextureDimension2D === dimension"), "true");
  if (GetParam() == gpu::Backend::kVulkan) EXPECT_EQ(Eval("dimension"), "16384");
}

TEST_P(PageRequestTest, ADestroyedDeviceIsLostAndTheNextRequestBuildsANewOne) {
  Start(Options());
  GetDevice();
  const std::string feature = SomeFeature();
  // `old` keeps the destroyed device for the identity check after `device` is overwritten.
  Run("globalThis.old = device; device.lost.then((i) => { globalThis.lostInfo = i.reason; });"
      "device.destroy();");
  // `lostInfo` stays undefined until the lost promise's handler runs, so both sides are run until
  // it does.
  ASSERT_TRUE(page_->RunUntil([&] { return Eval("String(globalThis.lostInfo)") != "undefined"; }));
  EXPECT_EQ(Eval("lostInfo"), "destroyed");
  // The filter drops the empty name when the adapter lists no feature, leaving an empty list.
  EXPECT_EQ(AskDevice("{requiredFeatures: ['" + feature + "'].filter(Boolean)}"), "");
  EXPECT_EQ(Eval("device !== old && !device._lost"), "true");
  if (!feature.empty()) EXPECT_EQ(Eval("device.features.has('" + feature + "')"), "true");
  // The new device runs records.
  page_->ClearSeen();
  // The scope holds no error, so the pop resolves to null, which String turns into "null".
  Run("device.queue.submit([device.createCommandEncoder().finish()]); "
      "device.pushErrorScope('validation'); device.createCommandEncoder().finish(); "
      "device.popErrorScope().then((e) => { globalThis.scoped = String(e); });");
  EXPECT_EQ(Eval("scoped"), "null");
}

TEST_P(PageRequestTest, AnEncoderIdOfTwoToTheTwentyIsRefused) {
  Start(Options());
  GetDevice();
  // Moving the page's id counter reaches 1048576 without creating a million objects first, and the
  // flush hands the record over at once.
  Run("__t.setNextId(1 << 20); device.createCommandEncoder(); __zwire.flush();");
  EXPECT_EQ(HostErrors(), (std::vector<std::string>{"wire: client id 1048576 out of range"}));
}

// The generator supplies the test name suffixes, which GoogleTest requires to be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(Backends, PageRequestTest,
                         ::testing::Values(gpu::Backend::kNull, gpu::Backend::kVulkan),
                         [](const auto& info) {
                           return std::string(gpu::BackendName(info.param));
                         });

}  // namespace
}  // namespace zantrel_host::wire::testing

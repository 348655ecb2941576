// The XeSS binding over the signed stand-in (build/testkeys), on the Null back end: what it passes
// in which order, read back from the stand-in's call log, and how it names failures.
#include "host/src/upscale/xess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/src/upscale/standin_call_log.h"
#include "host/src/upscale/vendor_sdk.h"
#include "platform/gpu/null_backend_fixture.h"
#include "platform/signature/trust.h"

namespace zantrel_host {
namespace {

namespace fs = std::filesystem;
namespace gpu = zplatform::gpu;
using ::testing::HasSubstr;

// Three names share 106 and two share 100. The rejected names differ from valid ones by one detail
// each, such as a capital, an underscore or a trailing space.
TEST(XessNames, ModesAreExactAndCaseSensitive) {
  const struct {
    const char* name;
    std::optional<int32_t> setting;
  } cases[] = {
      {"aa", 106},           {"dlaa", 106},          {"native", 106},
      {"ultra-quality-plus", 105},                   {"ultra-quality", 104},
      {"quality", 103},      {"balanced", 102},      {"performance", 101},
      {"ultra", 100},        {"ultra-performance", 100},
      {"Quality", std::nullopt},                     {"ultra_quality", std::nullopt},
      {"", std::nullopt},    {"quality ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseXessMode(c.name), c.setting) << c.name;
}

// Covers both ends of the known range, 2 and -12, and the first value beyond each, 3 and -13,
// which must fall through to the unknown name.
TEST(XessNames, ResultNames) {
  EXPECT_EQ(XessResultName(2), "WARNING_OLD_DRIVER");
  EXPECT_EQ(XessResultName(1), "WARNING_NONEXISTING_FOLDER");
  EXPECT_EQ(XessResultName(0), "SUCCESS");
  EXPECT_EQ(XessResultName(-10), "ERROR_UNSUPPORTED");
  EXPECT_EQ(XessResultName(-12), "ERROR_WRONG_CALL_ORDER");
  EXPECT_EQ(XessResultName(-13), "ERROR_UNKNOWN");
  EXPECT_EQ(XessResultName(3), "ERROR_UNKNOWN");
  EXPECT_EQ(XessResultName(INT32_MIN), "ERROR_UNKNOWN");
}

// With no host flags the result is 0x40, since colour counts as LDR until bit 1 is set. The last
// case sets that bit, which removes 0x40 and leaves 0x2 + 0x100.
TEST(XessNames, InitFlagsFromHostFlags) {
  EXPECT_EQ(XessInitFlags(0), 0x40u);
  EXPECT_EQ(XessInitFlags(1), 0u);
  EXPECT_EQ(XessInitFlags(2), 0x42u);
  EXPECT_EQ(XessInitFlags(4), 0x40u);  // infinite depth has no counterpart
  EXPECT_EQ(XessInitFlags(1 | 2 | 8), 0x102u);
}

std::string FloatText(float value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", value);
  return buf;
}

class XessTest : public gpu::NullBackendTest {
 protected:
  void SetUp() override {
    gpu::NullBackendTest::SetUp();
    // Static, because a new fixture object is made for each test; together with the process id it
    // keeps folders apart, also between test processes running side by side.
    static int counter = 0;
    dir_ = fs::path(::testing::TempDir()) /
           ("xess-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::setenv("ZANTREL_STANDIN_LOG", (dir_ / "calls.log").c_str(), 1);
    device_ = MakeDevice();
  }
  // The variables are cleared because they belong to the whole process and would otherwise name
  // files in a deleted folder.
  void TearDown() override {
    ::unsetenv("ZANTREL_STANDIN_LOG");
    ::unsetenv("ZANTREL_STANDIN_XESS");
    fs::remove_all(dir_);
  }

  // Loads the signed stand-in with `behaviour` (JSON).
  Xess& Load(const std::string& behaviour = "{}") {
    // Each load writes a new file, so one test can load several behaviours in turn. The variable
    // must be set before LoadXess, as loading already asks for the version. The returned reference
    // is valid until the next load replaces `xess_`.
    const fs::path file = dir_ / ("behaviour-" + std::to_string(loads_++) + ".json");
    std::ofstream(file) << behaviour;
    ::setenv("ZANTREL_STANDIN_XESS", file.c_str(), 1);
    auto xess = LoadXess(ZANTREL_TESTKEYS_DIR, zsig::BuiltInTrust());
    EXPECT_TRUE(xess.ok()) << xess.error().Text();
    xess_ = std::move(xess).value();
    Calls();  // start the log after loading
    return *xess_;
  }

  // The calls logged since the last look, without the thread names.
  std::vector<std::string> Calls() {
    return standin::TakeNewCalls(dir_ / "calls.log", seen_);
  }

  // Keeps the text before the first space: "xessSetLoggingCallback level=2" becomes
  // "xessSetLoggingCallback". A line without a space is kept whole, since substr accepts npos as a
  // length.
  static std::vector<std::string> Names(const std::vector<std::string>& calls) {
    std::vector<std::string> names;
    for (const auto& call : calls) names.push_back(call.substr(0, call.find(' ')));
    return names;
  }

  fs::path dir_;
  int loads_ = 0;
  // Handed to TakeNewCalls so that successive looks do not return the same calls twice.
  size_t seen_ = 0;
  gpu::Device device_;
  // Keeps the binding alive between Load and the end of the test.
  SharedXess xess_;
};

// The second load fails xessGetVersion although a version is configured. Loading must still
// succeed, with an empty version.
TEST_F(XessTest, LoadReadsTheVersion) {
  EXPECT_EQ(Load(R"({"version": [1, 3, 7]})").version, "1.3.7");
  EXPECT_EQ(Load(R"({"version": [1, 3, 7], "results": {"xessGetVersion": -1}})").version, "");
}

// Follows one successful creation from the library's answers to the log. Quality 103 at 1920x1080
// gives a render size of 1280x720, a factor of 1.5 per side.
TEST_F(XessTest, CreatePassesTheInitRecordAndTheRenderSizes) {
  Xess& xess = Load();
  auto made = XessCreate(xess, device_.get(), 103, 1920, 1080, XessInitFlags(2 | 8));
  ASSERT_TRUE(made.ok()) << made.error().Text();
  EXPECT_EQ(made->render_size.width, 1280u);
  EXPECT_EQ(made->render_size.height, 720u);
  EXPECT_EQ(made->render_min.width, 640u);
  EXPECT_EQ(made->render_max.width, 1280u);
  EXPECT_FALSE(made->vram_bytes.has_value());
  EXPECT_GE(made->init_ms, 0.0);
  const auto calls = Calls();
  // The order matters as much as the content: logging is set before the other calls on the
  // context, and the render size is asked for before initialisation.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_THAT(calls[0], HasSubstr("xessD3D12CreateContext"));
  EXPECT_THAT(calls[0], HasSubstr("queue=yes"));
  EXPECT_EQ(calls[1], "xessSetLoggingCallback level=2");
  EXPECT_EQ(calls[2], "xessGetOptimalInputResolution output=1920x1080 quality=103 zeroed=yes");
  // 322 is 0x142: inverted depth (0x2), LDR colour (0x40) because host bit 1 is not set, and
  // auto-exposure (0x100). The zero nodes and missing heaps are fields XessCreate leaves zeroed.
  EXPECT_EQ(calls[3], "xessD3D12Init output=1920x1080 quality=103 flags=322 nodes=0,0 heaps=none");
  XessState state{made->context};
  XessDestroy(xess, state);
  EXPECT_EQ(state.context, nullptr);
  EXPECT_EQ(Names(Calls()), std::vector<std::string>{"xessDestroyContext"});
}

// Reaches the fallback in XessCreate from both sides: by the anti-aliasing mode with an ordinary
// answer, and by an upscaling mode whose optimal width comes back as 0.
TEST_F(XessTest, AntiAliasingOrAZeroWidthRendersAtOutputSize) {
  for (const auto& [behaviour, quality] :
       std::vector<std::pair<std::string, int32_t>>{{"{}", 106},
                                                    {R"({"optimal_width_zero": true})", 101}}) {
    Xess& xess = Load(behaviour);
    auto made = XessCreate(xess, device_.get(), quality, 300, 200, 0);
    ASSERT_TRUE(made.ok()) << made.error().Text();
    // The range must collapse as well, not just the render size.
    for (const XessSize& size : {made->render_size, made->render_min, made->render_max}) {
      EXPECT_EQ(size.width, 300u) << behaviour;
      EXPECT_EQ(size.height, 200u) << behaviour;
    }
    XessState state{made->context};
    XessDestroy(xess, state);
  }
}

// Makes each creation step fail in turn and checks the message, the error kind and the calls made.
// Once a context exists, a failure must end with xessDestroyContext; when making the context
// itself fails, there is nothing to destroy.
TEST_F(XessTest, EveryCreationFailureNamesTheCallAndDestroysWhatItMade) {
  const struct {
    const char* behaviour;
    const char* text;
    bool unsupported;
    std::vector<std::string> calls;
  } cases[] = {
      {R"({"results": {"xessD3D12CreateContext": -1}})",
       "xessD3D12CreateContext: XESS_RESULT_ERROR_UNSUPPORTED_DEVICE", true,
       {"xessD3D12CreateContext"}},
      {R"({"results": {"xessGetOptimalInputResolution": -4}})",
       "xessGetOptimalInputResolution: XESS_RESULT_ERROR_INVALID_ARGUMENT", false,
       {"xessD3D12CreateContext", "xessSetLoggingCallback", "xessGetOptimalInputResolution",
        "xessDestroyContext"}},
      {R"({"results": {"xessD3D12Init": -10}})", "xessD3D12Init: XESS_RESULT_ERROR_UNSUPPORTED",
       true,
       {"xessD3D12CreateContext", "xessSetLoggingCallback", "xessGetOptimalInputResolution",
        "xessD3D12Init", "xessDestroyContext"}},
      {R"({"results": {"xessD3D12Init": -2}})",
       "xessD3D12Init: XESS_RESULT_ERROR_UNSUPPORTED_DRIVER", true,
       {"xessD3D12CreateContext", "xessSetLoggingCallback", "xessGetOptimalInputResolution",
        "xessD3D12Init", "xessDestroyContext"}},
      {R"({"results": {"xessD3D12Init": -13}})", "xessD3D12Init: XESS_RESULT_ERROR_UNKNOWN",
       false,
       {"xessD3D12CreateContext", "xessSetLoggingCallback", "xessGetOptimalInputResolution",
        "xessD3D12Init", "xessDestroyContext"}},
      // A warning is success, and the logging callback's answer is not looked at.
      {R"({"results": {"xessD3D12CreateContext": 2, "xessSetLoggingCallback": -6}})", "", false,
       {"xessD3D12CreateContext", "xessSetLoggingCallback", "xessGetOptimalInputResolution",
        "xessD3D12Init"}},
  };
  for (const auto& c : cases) {
    Xess& xess = Load(c.behaviour);
    auto made = XessCreate(xess, device_.get(), 102, 64, 64, 0);
    // Compared before success and failure part ways, so the call order is checked for both.
    EXPECT_EQ(Names(Calls()), c.calls) << c.behaviour;
    // An empty text marks the case that must succeed; its context is then destroyed here, because
    // XessCreate handed it over.
    if (c.text[0] == '\0') {
      ASSERT_TRUE(made.ok()) << made.error().Text();
      XessState state{made->context};
      XessDestroy(xess, state);
      Calls();
      continue;
    }
    ASSERT_FALSE(made.ok()) << c.behaviour;
    EXPECT_EQ(made.error().message, c.text);
    // True for -1, -2 and -10, false for -4 and the unknown -13.
    EXPECT_EQ(made.error().kind == zb::ErrorKind::kUnavailable, c.unsupported) << c.behaviour;
  }
}

// Walks one state through six evaluations and checks when the scale call is made. A new state
// holds 0,0, so the first step needs no call; a repeated pair needs none either, but a repeated
// NaN does, as NaN never equals itself.
TEST_F(XessTest, VelocityScaleIsSetOnlyWhenItChanges) {
  // The list gives the results of successive scale calls. Steps two, four and five use up the
  // zeros, so the -3 falls on the sixth step.
  Xess& xess = Load(R"({"results": {"xessSetVelocityScale": [0, 0, 0, -3]}})");
  auto made = XessCreate(xess, device_.get(), 106, 64, 64, 0);
  ASSERT_TRUE(made.ok());
  // Drops the creation calls so that the first step sees only its own.
  Calls();
  XessState state{made->context};
  auto encoder = gpu::CommandEncoderHandle(wgpuDeviceCreateCommandEncoder(device_.get(), nullptr));
  const ZvCommandList list{device_.get(), encoder.get()};
  ZvXessExecuteParams params{};
  params.input_width = 64;
  params.input_height = 64;
  params.jitter_offset_x = 0.5f;
  params.exposure_scale = 1.0f;
  const float nan = std::nanf("");
  // Each step gives the pair passed in, the calls expected and the error text. The last one lists
  // no execute: when the scale is refused, the evaluation must not run.
  const struct {
    float x, y;
    std::vector<std::string> calls;
    const char* error;
  } steps[] = {
      {0, 0, {"xessD3D12Execute"}, ""},
      {2, 3, {"xessSetVelocityScale x=2 y=3", "xessD3D12Execute"}, ""},
      {2, 3, {"xessD3D12Execute"}, ""},
      {nan, 3, {"xessSetVelocityScale x=nan y=3", "xessD3D12Execute"}, ""},
      {nan, 3, {"xessSetVelocityScale x=nan y=3", "xessD3D12Execute"}, ""},
      {4, 4, {"xessSetVelocityScale x=4 y=4"}, "xessSetVelocityScale: XESS_RESULT_ERROR_UNINITIALIZED"},
  };
  for (const auto& step : steps) {
    const zb::Status done = XessExecute(xess, state, list, params, step.x, step.y);
    std::vector<std::string> calls = Calls();
    for (auto& call : calls) {
      // The whole execute line is checked here against the scale the state remembers, then cut to
      // its name, so the table above can stay short.
      if (call.rfind("xessD3D12Execute", 0) == 0) {
        EXPECT_EQ(call,
                  "xessD3D12Execute encoder=yes input=64x64 jitter=0.5,0 exposure=1 reset=0 "
                  "optional=none velocity_scale=" +
                      FloatText(state.velocity_scale[0]) + "," +
                      FloatText(state.velocity_scale[1]));
        call = "xessD3D12Execute";
      }
    }
    EXPECT_EQ(calls, step.calls) << step.x << "," << step.y;
    EXPECT_EQ(done.ok() ? std::string() : done.error().message, step.error);
  }
  // The failed pair was not remembered.
  EXPECT_TRUE(std::isnan(state.velocity_scale[0]));
  XessDestroy(xess, state);
}

// Execute fails with -6 and destroy with -8, and the two are reported differently: the first as a
// returned error, the second as a line on stderr, because XessDestroy returns nothing.
TEST_F(XessTest, AFailedExecuteAndAFailedDestroyAreNamed) {
  Xess& xess = Load(R"({"results": {"xessD3D12Execute": -6, "xessDestroyContext": -8}})");
  auto made = XessCreate(xess, device_.get(), 106, 64, 64, 0);
  ASSERT_TRUE(made.ok());
  XessState state{made->context};
  auto encoder = gpu::CommandEncoderHandle(wgpuDeviceCreateCommandEncoder(device_.get(), nullptr));
  // The scale 0,0 matches the new state, so the execute is the first call that can fail.
  const zb::Status done =
      XessExecute(xess, state, {device_.get(), encoder.get()}, ZvXessExecuteParams{}, 0, 0);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().message, "xessD3D12Execute: XESS_RESULT_ERROR_DEVICE");
  ::testing::internal::CaptureStderr();
  XessDestroy(xess, state);
  // This line carries the bare result name, without the XESS_RESULT_ prefix that returned errors
  // have.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[host] xessDestroyContext: ERROR_INVALID_CONTEXT\n");
  // Cleared despite the failure, so the context is not destroyed a second time.
  EXPECT_EQ(state.context, nullptr);
}

// Uses the call log to tell a cached answer from a fresh one, since the answers themselves are
// equal for like devices.
TEST_F(XessTest, TheAnswerIsCachedPerDeviceWhileThatDeviceLives) {
  Xess& xess = Load(R"({"version": [2, 0, 1], "xefx_version": [1, 2, 3]})");
  const nlohmann::json first = xess.QueryJson(device_.get());
  // The keys come in alphabetical order because nlohmann::json sorts them. The vendor is taken
  // from the answer itself, as it depends on the back end's adapter.
  EXPECT_EQ(first.dump(),
            R"({"intel":false,"modes":["aa","ultra-quality-plus","ultra-quality","quality",)"
            R"("balanced","performance","ultra"],"status":{"driver":"SUCCESS","supported":true},)"
            R"("vendor":")" + first["vendor"].get<std::string>() +
                R"(","version":"2.0.1","xefx":"1.2.3"})");
  EXPECT_EQ(Names(Calls()),
            (std::vector<std::string>{"xessD3D12CreateContext", "xessSetLoggingCallback",
                                      "xessIsOptimalDriver", "xessGetIntelXeFXVersion",
                                      "xessDestroyContext"}));
  // The same answer with an empty log shows that the library was not asked again.
  EXPECT_EQ(xess.QueryJson(device_.get()), first);
  EXPECT_TRUE(Calls().empty());

  gpu::Device other = MakeDevice();
  // An equal answer, but newly made: the log starts with a new context. The cache now holds this
  // device instead of the first.
  EXPECT_EQ(xess.QueryJson(other.get()), first);
  EXPECT_EQ(Names(Calls()).front(), "xessD3D12CreateContext");

  // Released devices: their addresses may come back, their answers must not.
  for (int i = 0; i < 4; ++i) {
    // Assigning drops the test's reference to the previous device. Each query here is for a device
    // other than the cached one, so each must reach the library.
    device_ = MakeDevice();
    xess.QueryJson(device_.get());
    EXPECT_EQ(Names(Calls()).front(), "xessD3D12CreateContext") << i;
    other = MakeDevice();
    xess.QueryJson(other.get());
    EXPECT_EQ(Names(Calls()).front(), "xessD3D12CreateContext") << i;
  }
}

// Shows how each library result changes the answer. A refused context empties the modes and puts
// the error text in the status, while an old driver only changes the driver name. The XeFX version
// appears only if its call succeeds and one part is not zero, so 0.0.1 is enough.
TEST_F(XessTest, AnswerVariants) {
  const struct {
    const char* behaviour;
    const char* status;
    bool modes;
    bool xefx;
  } cases[] = {
      {R"({"results": {"xessD3D12CreateContext": -1}})",
       R"({"result":"xessD3D12CreateContext: XESS_RESULT_ERROR_UNSUPPORTED_DEVICE","supported":false})",
       false, false},
      {R"({"results": {"xessIsOptimalDriver": 2}})",
       R"({"driver":"WARNING_OLD_DRIVER","supported":true})", true, false},
      {R"({"xefx_version": [1, 0, 0], "results": {"xessGetIntelXeFXVersion": -1}})",
       R"({"driver":"SUCCESS","supported":true})", true, false},
      {R"({"xefx_version": [0, 0, 1]})", R"({"driver":"SUCCESS","supported":true})", true, true},
  };
  for (const auto& c : cases) {
    // Each load makes a new binding with an empty cache, so the same device can be queried for
    // every case.
    Xess& xess = Load(c.behaviour);
    const nlohmann::json answer = xess.QueryJson(device_.get());
    EXPECT_EQ(answer["status"].dump(), c.status) << c.behaviour;
    EXPECT_EQ(answer["modes"].size(), c.modes ? 7u : 0u) << c.behaviour;
    EXPECT_EQ(answer.contains("xefx"), c.xefx) << c.behaviour;
    EXPECT_EQ(answer["version"], "0.0.0");
  }
}

// Covers the callback through the library and then directly. Level 2 prints as a warning and 3 as
// an error; trailing whitespace is cut, and valid non-ASCII text passes unchanged.
TEST_F(XessTest, TheLibrarysLogLinesGoToStderrFromItsOwnThread) {
  const struct {
    const char* behaviour;
    const char* line;
  } cases[] = {
      {R"({"log_message": "heap too small \t\n ", "log_level": 2})",
       "[xess warning] heap too small\n"},
      {R"({"log_message": "bad \u00ff", "log_level": 3})", "[xess error] bad \u00ff\n"},
      {"{}", ""},
  };
  for (const auto& c : cases) {
    Xess& xess = Load(c.behaviour);
    ::testing::internal::CaptureStderr();
    auto made = XessCreate(xess, device_.get(), 106, 8, 8, 0);
    // Capture ends right after creation, so the message has to be on stderr by the time XessCreate
    // returns. The case without a message must print nothing.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line) << c.behaviour;
    ASSERT_TRUE(made.ok());
    XessState state{made->context};
    XessDestroy(xess, state);
  }
  ::testing::internal::CaptureStderr();
  // Two invalid bytes become two replacement characters, and level 5 counts as an error like
  // everything above 2. The null message after it must add no line.
  XessLog("cut \xff\xfe here", 5);
  XessLog(nullptr, 3);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[xess error] cut \uFFFD\uFFFD here\n");
}

}  // namespace
}  // namespace zantrel_host

// The Streamline binding over the signed stand-in, on the Null back end: what it passes in which
// order, read back from the stand-in's call log, what it prints, and how it names failures. Each
// test loads the stand-in from a folder of its own, which is then the executable's folder.
#include "host/src/upscale/streamline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "host/src/upscale/streamline_test_fixture.h"

namespace zantrel_host {
namespace {

namespace fs = std::filesystem;
namespace gpu = zplatform::gpu;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Names cover codes 0 to 39, so 39 is the last named one, and 40, 41 and -1 probe just past both
// ends. The call error still prints the number, which is what tells unknown codes apart: 41 reads
// "slInit: ? (41)".
TEST(StreamlineNames, ResultNamesAndTheCallError) {
  const struct {
    ZvSlResult code;
    const char* name;
  } cases[] = {{0, "eOk"},
               {1, "eErrorIO"},
               {8, "eErrorNoPlugins"},
               {31, "eErrorFeatureMissing"},
               {38, "eErrorInvalidState"},
               {39, "eWarnOutOfVRAM"},
               {40, "?"},
               {41, "?"},
               {-1, "?"}};
  for (const auto& c : cases) EXPECT_EQ(SlResultName(c.code), c.name) << c.code;
  EXPECT_EQ(SlCallError("slInit", 8), "slInit: eErrorNoPlugins (8)");
  EXPECT_EQ(SlCallError("slInit", 41), "slInit: ? (41)");
}

// A letter's value is its place in the alphabet, whatever its case: e gives 5 and K gives 11. The
// two parsers accept different letters: e and F work in both, d only for DLSS-RR, k, J, l and M
// only for DLSS, and G in neither. The match is on the whole text, so "KK", " k" and "defaults"
// give none, which callers must keep apart from the valid 0.
TEST(StreamlineNames, Presets) {
  const struct {
    const char* text;
    std::optional<uint32_t> dlss;
    std::optional<uint32_t> dlssd;
  } cases[] = {
      {"", 0, 0},
      {"Default", 0, 0},
      {"DEFAULT", 0, 0},
      {"k", 11, std::nullopt},
      {"K", 11, std::nullopt},
      {"e", 5, 5},
      {"F", 6, 6},
      {"J", 10, std::nullopt},
      {"l", 12, std::nullopt},
      {"M", 13, std::nullopt},
      {"d", std::nullopt, 4},
      {"G", std::nullopt, std::nullopt},
      {"KK", std::nullopt, std::nullopt},
      {" k", std::nullopt, std::nullopt},
      {"defaults", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseDlssPreset(c.text), c.dlss) << '"' << c.text << '"';
    EXPECT_EQ(ParseDlssdPreset(c.text), c.dlssd) << '"' << c.text << '"';
  }
}

TEST_F(StreamlineTest, InitPassesThePreferencesAndTheSdkVersion) {
  auto sl = Init();
  ASSERT_TRUE(sl.ok()) << sl.error().Text();
  const auto init = CallsNamed("slInit");
  ASSERT_EQ(init.size(), 1u);
  // The version is kSlSdkVersion in decimal: 2 << 48, plus 14 << 32, plus 1 << 16, plus 0xFEDC
  // makes 563010083094236, that is 2.14.1 with the magic below it. Flags 5 is bit 0 plus bit 2.
  // The feature list holds the five ids in the order they are passed, so a reordering fails here
  // too.
  EXPECT_EQ(init[0],
            "slInit sdk_version=563010083094236 type=1 version=1 console=0 level=1 plugins=" +
                ExeDir().string() +
                " folder=none allocate=none log=yes flags=5 features=0,3,4,1000,1001 app=0 "
                "engine_type=0 engine=zantrel-host 0.1 "
                "project=5d0c3f6e-8a41-4b7e-9c2d-1f6a7e3b9d40 api=1");
  // Nothing is bound yet.
  EXPECT_EQ((*sl)->device(), nullptr);
  EXPECT_EQ((*sl)->frame_token(), nullptr);
  EXPECT_EQ((*sl)->frame_index(), 0u);
  // The feature functions are fetched at binding, so after Init alone the table is still null.
  EXPECT_EQ((*sl)->features().dlss_set_options, nullptr);
}

// Two separate rules are checked. Setting the variable to anything, even the empty string, raises
// the level to 2 and turns the log folder on. Info messages are printed only for exactly
// "verbose", so "Verbose" gets the folder but no info line. Warnings and errors are printed in
// every row.
TEST_F(StreamlineTest, TheLogSwitchSetsLevelFolderAndWhatIsPrinted) {
  // Info, a warning and an error from the library's own thread, during slInit.
  const std::string behaviour = R"({"log_messages": [
      {"type": 0, "text": "hello\n"}, {"type": 1, "text": "careful\n"},
      {"type": 2, "text": "broken\n"}]})";
  const struct {
    // No value means the variable is unset, which has to stay distinct from set but empty: the
    // first gives level 1, the second level 2.
    std::optional<const char*> value;
    uint32_t level;
    bool folder;
    const char* printed;
  } cases[] = {
      {std::nullopt, 1, false, "[sl warn] careful\n[sl error] broken\n"},
      {"1", 2, true, "[sl warn] careful\n[sl error] broken\n"},
      {"verbose", 2, true, "[sl info] hello\n[sl warn] careful\n[sl error] broken\n"},
      {"", 2, true, "[sl warn] careful\n[sl error] broken\n"},
      {"Verbose", 2, true, "[sl warn] careful\n[sl error] broken\n"},
  };
  for (const auto& c : cases) {
    const std::string label = c.value ? std::string("\"") + *c.value + "\"" : "unset";
    // The folder of an earlier row would otherwise make the directory check below pass or fail for
    // the wrong reason.
    fs::remove_all(ExeDir() / "sl-logs");
    // The environment has to be in place before Init, which reads the switches once and stores
    // them for the whole process.
    if (c.value) {
      ::setenv("ZANTREL_SL_LOG", *c.value, 1);
    } else {
      ::unsetenv("ZANTREL_SL_LOG");
    }
    ::testing::internal::CaptureStderr();
    // The messages arrive while slInit runs, so capturing around Init is enough to see them all.
    auto sl = Init(behaviour);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(sl.ok()) << sl.error().Text();
    EXPECT_EQ(printed, c.printed) << label;
    const auto init = CallsNamed("slInit");
    ASSERT_EQ(init.size(), 1u) << label;
    EXPECT_THAT(init[0], HasSubstr(" level=" + std::to_string(c.level) + " ")) << label;
    const std::string folder = c.folder ? (ExeDir() / "sl-logs").string() : "none";
    EXPECT_THAT(init[0], HasSubstr(" folder=" + folder + " ")) << label;
    EXPECT_EQ(fs::is_directory(ExeDir() / "sl-logs"), c.folder) << label;
  }
}

TEST_F(StreamlineTest, ALogFolderThatCannotBeMadeIsIgnored) {
  // A plain file with the folder's name makes creating the directory fail. Init still succeeds and
  // still passes the path and level 2.
  std::ofstream(ExeDir() / "sl-logs") << "a file in the folder's place";
  ::setenv("ZANTREL_SL_LOG", "1", 1);
  auto sl = Init();
  ASSERT_TRUE(sl.ok()) << sl.error().Text();
  EXPECT_THAT(CallsNamed("slInit"),
              ElementsAre(::testing::AllOf(
                  HasSubstr(" level=2 "),
                  HasSubstr(" folder=" + (ExeDir() / "sl-logs").string() + " "))));
}

TEST_F(StreamlineTest, LogMessagesAreDecodedLossilyAndNamedByType) {
  // "a", a byte that is never UTF-8, "b", a truncated three-byte form; then unknown types; and a
  // message without a line end gets none.
  const std::string behaviour = R"({"log_messages": [
      {"type": 1, "bytes": [97, 255, 98, 226, 130, 10]},
      {"type": 7, "text": "odd\n"},
      {"type": 2, "text": "no line end"}]})";
  ::testing::internal::CaptureStderr();
  auto sl = Init(behaviour);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(sl.ok()) << sl.error().Text();
  // Each malformed sequence becomes one U+FFFD, the bytes EF BF BD: the lone 255 gives one, and
  // the cut-off pair 226 130 gives one together, not two. The literal is split before "b" because
  // a hex escape would otherwise take that letter as another digit.
  EXPECT_EQ(printed,
            "[sl warn] a\xEF\xBF\xBD" "b\xEF\xBF\xBD\n[sl ?] odd\n[sl error] no line end");
  // A null message is ignored.
  ::testing::internal::CaptureStderr();
  StreamlineLog(2, nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// A failing slInit gives no record, only an error made of the call, the name and the number. Codes
// 40 and 41 have no name, so there the number is all that identifies them.
TEST_F(StreamlineTest, InitFailuresNameTheResult) {
  const struct {
    const char* behaviour;
    const char* text;
  } cases[] = {
      {R"({"results": {"slInit": 8}})", "slInit: eErrorNoPlugins (8)"},
      {R"({"results": {"slInit": 41}})", "slInit: ? (41)"},
      {R"({"results": {"slInit": 40}})", "slInit: ? (40)"},
  };
  for (const auto& c : cases) {
    auto sl = Init(c.behaviour);
    ASSERT_FALSE(sl.ok()) << c.behaviour;
    EXPECT_EQ(sl.error().message, c.text);
  }
}

TEST_F(StreamlineTest, OneBindingPerAdapter) {
  auto made = Init();
  ASSERT_TRUE(made.ok()) << made.error().Text();
  Streamline& sl = **made;
  gpu::Device first = MakeDevice();
  // Both devices come from the same adapter. The binding compares adapters, not device handles,
  // and that is what lets the second one pass below.
  gpu::Device second = MakeDevice();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(sl.SetDevice(first.get()).ok());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[host] streamline: device set; dlss true dlss-rr true reflex true pcl true\n");
  // Reading the log also empties it, so the later check for an empty log covers only the repeated
  // SetDevice calls.
  const auto calls = Calls();
  const auto bound = std::count_if(calls.begin(), calls.end(), [](const std::string& call) {
    // The trailing space ends the match at the full call name.
    return call.starts_with("slSetD3DDevice ");
  });
  EXPECT_EQ(bound, 1);
  EXPECT_THAT(calls, ::testing::Contains(HasSubstr("slSetD3DDevice device=")));
  ASSERT_TRUE(sl.adapter_luid().has_value());

  // A second device on the same adapter is the device Streamline is bound to: nothing happens.
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(sl.SetDevice(second.get()).ok());
  EXPECT_TRUE(sl.SetDevice(first.get()).ok());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(Calls().empty());
  // The record goes on naming the device it was first bound with, even after a successful call
  // with another one.
  EXPECT_EQ(sl.device(), first.get());
}

TEST_F(StreamlineTest, AFailedBindingStoresNothing) {
  // A list of results is used up call by call: the first slSetD3DDevice answers 21 and the second
  // 0.
  auto made = Init(R"({"results": {"slSetD3DDevice": [21, 0]}})");
  ASSERT_TRUE(made.ok()) << made.error().Text();
  Streamline& sl = **made;
  device_ = MakeDevice();
  const zb::Status failed = sl.SetDevice(device_.get());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "slSetD3DDevice: eErrorNotInitialized (21)");
  // The device and adapter must stay unset after a failure. If they were stored, the retry below
  // would be taken for a device already bound and would succeed without calling the library.
  EXPECT_EQ(sl.device(), nullptr);
  EXPECT_FALSE(sl.adapter_luid().has_value());
  // Feature functions are fetched only after the device is accepted.
  EXPECT_TRUE(CallsNamed("slGetFeatureFunction").empty());
  // The next try binds.
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(sl.SetDevice(device_.get()).ok());
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(sl.device(), device_.get());
}

TEST_F(StreamlineTest, WithoutTheDlssPluginTheBindingLoadsButDlssIsNotLoaded) {
  // Only ids 3 and 4 load, Reflex and the PC-latency markers, so both DLSS (0) and DLSS-RR (1001)
  // are absent. A missing plug-in is not a binding error: its functions stay null, and the calls
  // that need them answer "not loaded" instead of going through a null pointer.
  auto made = Init(R"({"features": [3, 4]})");
  ASSERT_TRUE(made.ok()) << made.error().Text();
  Streamline& sl = **made;
  device_ = MakeDevice();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(sl.SetDevice(device_.get()).ok());
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("device set; dlss false dlss-rr false"));
  const auto dlss = sl.DlssOptimalSettings(2, 1920, 1080);
  ASSERT_FALSE(dlss.ok());
  EXPECT_EQ(dlss.error().message, "DLSS not loaded");
  const auto dlssd = sl.DlssdOptimalSettings(2, 1920, 1080);
  ASSERT_FALSE(dlssd.ok());
  EXPECT_EQ(dlssd.error().message, "DLSS-RR not loaded");
  // The options are left zeroed because the null check comes first and they reach no library call.
  EXPECT_EQ(sl.DlssSetOptions(1, ZvSlDlssOptions{}).error().message, "DLSS not loaded");
  EXPECT_EQ(sl.DlssdSetOptions(1, ZvSlDlssdOptions{}).error().message, "DLSS-RR not loaded");
  EXPECT_EQ(sl.features().dlss_get_state, nullptr);
}

TEST_F(StreamlineTest, OptimalSettingsPassTheirOptionsAndAnswerSevenValues) {
  SharedStreamline sl = Bound();
  ASSERT_TRUE(sl);
  auto dlss = sl->DlssOptimalSettings(2, 1920, 1080);
  ASSERT_TRUE(dlss.ok()) << dlss.error().Text();
  // The stand-in renders balanced at 1 / 1.7, no smaller than a third, no larger than the output.
  EXPECT_EQ(dlss->render_width, 1129u);
  EXPECT_EQ(dlss->render_height, 635u);
  EXPECT_EQ(dlss->render_width_min, 640u);
  EXPECT_EQ(dlss->render_height_min, 360u);
  EXPECT_EQ(dlss->render_width_max, 1920u);
  EXPECT_EQ(dlss->render_height_max, 1080u);
  EXPECT_EQ(dlss->sharpness, 0.0f);
  // The caller gives only mode and size; the binding fills in the rest. The log below shows where
  // the two differ: DLSS passes hdr=0, DLSS-RR hdr=1 along with its normal-roughness setting and
  // identity matrices.
  ASSERT_TRUE(sl->DlssdOptimalSettings(6, 640, 480).ok());
  EXPECT_THAT(Calls(),
              ElementsAre("slDLSSGetOptimalSettings version=3 mode=2 output=1920x1080 hdr=0 "
                          "pre_exposure=1 settings_version=1",
                          "slDLSSDGetOptimalSettings version=3 mode=6 output=640x480 hdr=1 "
                          "normal_roughness=1 identity=yes"));

  // The temporary record lives until the end of this statement. The result is returned by value,
  // so its error can still be read afterwards.
  const auto failed =
      Bound(R"({"results": {"slDLSSGetOptimalSettings": 32}})")->DlssOptimalSettings(1, 64, 64);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "slDLSSGetOptimalSettings: eErrorFeatureNotSupported (32)");
}

TEST_F(StreamlineTest, SetOptionsTellTheViewport) {
  // Only the DLSS-RR call is set to fail, so a mix-up of the two functions would show in the
  // results as well as in the log.
  SharedStreamline sl = Bound(R"({"results": {"slDLSSDSetOptions": 25}})");
  ASSERT_TRUE(sl);
  ZvSlDlssOptions options{};
  options.base = {nullptr, ZV_SL_DLSS_OPTIONS, 3};
  options.mode = 3;
  options.output_width = 800;
  options.output_height = 600;
  EXPECT_TRUE(sl->DlssSetOptions(7, options).ok());
  // The zeroed options arrive as they are, as mode=0 and output=0x0. The binding does not check
  // them, so filling them properly is up to the caller.
  ZvSlDlssdOptions rr{};
  const zb::Status failed = sl->DlssdSetOptions(8, rr);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "slDLSSDSetOptions: eErrorInvalidParameter (25)");
  EXPECT_THAT(Calls(), ElementsAre("slDLSSSetOptions viewport=7 mode=3 output=800x600",
                                   "slDLSSDSetOptions viewport=8 mode=0 output=0x0"));
}

TEST_F(StreamlineTest, EvaluateTakesAFrameTokenOnceAndKeepsIt) {
  SharedStreamline sl = Bound();
  ASSERT_TRUE(sl);
  gpu::TextureHandle color = Texture(8, WGPUTextureUsage_TextureBinding);
  gpu::TextureHandle output = Texture(16, WGPUTextureUsage_StorageBinding);
  ZvSlResource resources[2] = {};
  resources[0].native = color.get();
  resources[1].native = output.get();
  // The depth tag keeps a null resource on purpose. It must still be passed on in its place, which
  // gives inputs=viewport,3,0,4, with the viewport handle put first by the binding.
  ZvSlResourceTag tags[3] = {};
  const uint32_t types[3] = {3, 0, 4};  // colour, depth (no resource), output
  for (int i = 0; i < 3; ++i) {
    tags[i].base = {nullptr, ZV_SL_RESOURCE_TAG, 1};
    tags[i].type = types[i];
  }
  tags[0].resource = &resources[0];
  tags[2].resource = &resources[1];
  gpu::CommandEncoderHandle encoder(wgpuDeviceCreateCommandEncoder(device_.get(), nullptr));
  const ZvCommandList list{device_.get(), encoder.get()};

  ASSERT_TRUE(sl->Evaluate(kSlFeatureDlss, 4, tags, list).ok());
  ZvSlFrameToken* token = sl->frame_token();
  ASSERT_NE(token, nullptr);
  // The record had no token, so this Evaluate took one and moved the index from 0 to 1. The later
  // SetConstants and Evaluate find it current and take no other, which keeps all three calls in
  // one frame.
  EXPECT_EQ(sl->frame_index(), 1u);
  ZvSlConstants constants{};
  constants.jitter_offset[0] = 0.25f;
  ASSERT_TRUE(sl->SetConstants(constants, 4).ok());
  ASSERT_TRUE(sl->Evaluate(kSlFeatureDlssRr, 4, tags, list).ok());
  EXPECT_EQ(sl->frame_token(), token);
  EXPECT_EQ(sl->frame_index(), 1u);
  EXPECT_THAT(Calls(),
              ElementsAre("slGetNewFrameToken frame=1 token=1",
                          "slEvaluateFeature feature=0 token=1 viewport=4 inputs=viewport,3,0,4",
                          "slSetConstants viewport=4 token=1 jitter=0.25,0",
                          "slEvaluateFeature feature=1001 token=1 viewport=4 "
                          "inputs=viewport,3,0,4"));
}

TEST_F(StreamlineTest, FailuresOfTheFrameCallsNameTheCall) {
  SharedStreamline sl = Bound(R"({"results": {"slGetNewFrameToken": [21, 0],
                                              "slSetConstants": 26,
                                              "slEvaluateFeature": [25, 34]}})");
  ASSERT_TRUE(sl);
  const ZvCommandList list{device_.get(), nullptr};
  // No token: nothing is kept, and the next call asks again.
  EXPECT_EQ(sl->SetConstants(ZvSlConstants{}, 1).error().message,
            "slGetNewFrameToken: eErrorNotInitialized (21)");
  // A failed request leaves the token null, so the next SetConstants tries again instead of using
  // a stale one.
  EXPECT_EQ(sl->frame_token(), nullptr);
  EXPECT_EQ(sl->SetConstants(ZvSlConstants{}, 1).error().message,
            "slSetConstants: eErrorMissingConstants (26)");
  // The index goes up before the library is asked, so the failed request used up 1 and the
  // successful one got 2. The failure of slSetConstants itself does not drop that token, and the
  // evaluations below run with it.
  EXPECT_EQ(sl->frame_index(), 2u);
  // Both features go through one library function, so the message names the feature in brackets.
  EXPECT_EQ(sl->Evaluate(kSlFeatureDlss, 1, {}, list).error().message,
            "slEvaluateFeature(DLSS): eErrorInvalidParameter (25)");
  EXPECT_EQ(sl->Evaluate(kSlFeatureDlssRr, 1, {}, list).error().message,
            "slEvaluateFeature(DLSS-RR): eErrorFeatureFailedToLoad (34)");
}

TEST_F(StreamlineTest, FreeShutdownAndVersions) {
  SharedStreamline sl = Bound(R"({"results": {"slFreeResources": [0, 25], "slShutdown": 21,
                                              "slGetFeatureVersion": [0, 31]}})");
  ASSERT_TRUE(sl);
  ::testing::internal::CaptureStderr();
  // The first call answers 0 and prints nothing, the second answers 25 and prints one line.
  // Neither FreeResources nor Shutdown returns a status, so stderr is the only place a failure
  // shows, and there it carries the name without the number.
  sl->FreeResources(kSlFeatureDlss, 3);
  sl->FreeResources(kSlFeatureDlssRr, 4);
  sl->Shutdown();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[host] streamline: slFreeResources: eErrorInvalidParameter\n"
            "[host] streamline: slShutdown: eErrorNotInitialized\n");
  // Asked after Shutdown on purpose: the library stays loaded, so its exports can still be called.
  const auto version = sl->FeatureVersion(kSlFeatureDlss);
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(version->streamline, "2.14.1");
  EXPECT_EQ(version->ngx, "3.10.0");
  // The second answer is 31, and a failure gives no value rather than empty strings.
  EXPECT_FALSE(sl->FeatureVersion(kSlFeatureDlss).has_value());
  EXPECT_THAT(Calls(), ElementsAre("slFreeResources feature=0 viewport=3",
                                   "slFreeResources feature=1001 viewport=4", "slShutdown",
                                   "slGetFeatureVersion feature=0 version=1",
                                   "slGetFeatureVersion feature=0 version=1"));
}

// An interface object that counts its references.
struct CountedObject : ZvInterface {
  // The count starts at 1 for the test's own reference. The object lives on the stack and Release
  // never deletes it, so the count can be read at any point.
  int references = 1;
};
uint32_t CountedAddRef(ZvInterface* self) {
  return ++static_cast<CountedObject*>(self)->references;
}
uint32_t CountedRelease(ZvInterface* self) {
  return --static_cast<CountedObject*>(self)->references;
}
constexpr ZvInterfaceTable kFactoryTable = {ZV_INTERFACE_PRESENT_FACTORY, CountedAddRef,
                                            CountedRelease};

TEST_F(StreamlineTest, UpgradeGivesTheCallerAReferenceAndBalancesAFailure) {
  SharedStreamline sl = Bound(R"({"results": {"slUpgradeInterface": [0, 30]}})");
  ASSERT_TRUE(sl);
  CountedObject object;
  object.table = &kFactoryTable;
  // The stand-in hands a factory back as it is: the answer is the object, with one more
  // reference, which is the caller's.
  auto upgraded = sl->UpgradeInterface(&object);
  ASSERT_TRUE(upgraded.ok()) << upgraded.error().Text();
  EXPECT_EQ(*upgraded, &object);
  // One reference is the test's and one came with the answer. Anything the binding took for itself
  // on the way would make it more than 2.
  EXPECT_EQ(object.references, 2);
  auto failed = sl->UpgradeInterface(&object);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "slUpgradeInterface: eErrorUnsupportedInterface (30)");
  // Still the same two: the failed call neither kept a reference nor released one that belongs to
  // the caller.
  EXPECT_EQ(object.references, 2);
  EXPECT_THAT(Calls(), ElementsAre(StartsWith("slUpgradeInterface interface=factory proxy=no"),
                                   StartsWith("slUpgradeInterface interface=factory proxy=no")));
}

}  // namespace
}  // namespace zantrel_host

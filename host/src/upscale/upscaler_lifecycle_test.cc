// Creation, evaluation and destruction of upscalers over the three signed stand-ins on the Null
// back end: what is refused with which text, which ids are taken, and what an evaluation records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "host/src/upscale/messages.h"
#include "host/src/upscale/standin_call_log.h"
#include "host/src/upscale/streamline.h"
#include "host/src/upscale/upscaler_host.h"
#include "host/src/upscale/vendor_sdk.h"
#include "platform/gpu/null_backend_fixture.h"
#include "platform/signature/trust.h"

namespace zantrel_host {
namespace {

namespace fs = std::filesystem;
using zplatform::gpu::TextureHandle;
using Index = UpscalerEvalTextures::Index;

// The usages an evaluation asks for: inputs are sampled and the output is written as storage. A
// texture made with the wrong one serves as a refusal case below.
constexpr WGPUTextureUsage kInput = WGPUTextureUsage_TextureBinding;
constexpr WGPUTextureUsage kOutput = WGPUTextureUsage_StorageBinding;

// Runs creation, evaluation and destruction on a host with all three bindings. A test calls
// `MakeHost` before the helpers `Create` and `Made`, because `host_` is null until then.
class UpscalerLifecycleTest : public zplatform::gpu::NullBackendTest {
 protected:
  void SetUp() override {
    NullBackendTest::SetUp();
    static int counter = 0;
    dir_ = fs::path(::testing::TempDir()) /
           ("upscalers-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "exe");
    // `MakeHost` points Streamline at this private `exe` directory, so the library and its
    // signature file are both copied there.
    for (const char* file : {"libsl.interposer.so", "libsl.interposer.so.sig"}) {
      fs::copy_file(fs::path(ZANTREL_TESTKEYS_DIR) / file, dir_ / "exe" / file);
    }
    ::setenv("ZANTREL_STANDIN_LOG", (dir_ / "calls.log").c_str(), 1);
    device_ = MakeDevice();
    // The call returns a reference that the caller owns, so the handle takes it without adding
    // one, unlike the copies made in `Device`.
    queue_.reset(wgpuDeviceGetQueue(device_.get()));
  }
  void TearDown() override {
    host_.reset();
    for (const char* name : {"ZANTREL_STANDIN_LOG", "ZANTREL_STANDIN_SL"}) ::unsetenv(name);
    fs::remove_all(dir_);
  }

  // A host over the three stand-ins; `sl_behaviour` is Streamline's behaviour file.
  void MakeHost(const std::string& sl_behaviour = "{}") {
    std::ofstream(dir_ / "sl.json") << sl_behaviour;
    ::setenv("ZANTREL_STANDIN_SL", (dir_ / "sl.json").c_str(), 1);
    auto sl = Streamline::Init(dir_ / "exe", zsig::BuiltInTrust());
    ASSERT_TRUE(sl.ok()) << sl.error().Text();
    auto ffx = LoadFfx(ZANTREL_TESTKEYS_DIR, zsig::BuiltInTrust());
    ASSERT_TRUE(ffx.ok()) << ffx.error().Text();
    auto xess = LoadXess(ZANTREL_TESTKEYS_DIR, zsig::BuiltInTrust());
    ASSERT_TRUE(xess.ok()) << xess.error().Text();
    // No frame generation is passed, so the host's default of null applies.
    host_ = std::make_shared<UpscalerHost>(std::move(sl).value(), std::move(ffx).value(),
                                           std::move(xess).value());
  }

  // Each handle releases one reference when it goes, so one is added for each. An instance can
  // then drop its device without touching those the fixture holds.
  UpscalerDevice Device() {
    UpscalerDevice device;
    wgpuInstanceAddRef(instance_.get());
    device.instance = zplatform::gpu::InstanceHandle(instance_.get());
    wgpuDeviceAddRef(device_.get());
    device.device = zplatform::gpu::DeviceHandle(device_.get());
    wgpuQueueAddRef(queue_.get());
    device.queue = zplatform::gpu::QueueHandle(queue_.get());
    // Counts how often the host asks for the device's thread to be drained. The callback points at
    // the fixture and is kept with the device, which is one reason why `TearDown` drops the host
    // first.
    device.device_sync = [this] { ++drains_; };
    return device;
  }

  zb::Result<nlohmann::ordered_json> Create(const std::string& kind, const std::string& mode,
                                            uint32_t width, uint32_t height,
                                            const std::string& preset = "default") {
    UpscalerCreateArgs args;
    args.kind = kind;
    args.mode = mode;
    args.width = width;
    args.height = height;
    args.preset = preset;
    return host_->Create(Device(), args);
  }
  // Gives 0 when creation fails. The host counts ids from 1, so 0 does not match an instance made
  // here.
  uint32_t Made(const std::string& kind, uint32_t width, uint32_t height) {
    auto made = Create(kind, "quality", width, height);
    EXPECT_TRUE(made.ok()) << kind << ": " << made.error().message;
    return made.ok() ? made.value()["id"].get<uint32_t>() : 0;
  }

  TextureHandle Texture(uint32_t width, uint32_t height, WGPUTextureUsage usage) {
    WGPUTextureDescriptor desc{};
    desc.usage = usage;
    desc.dimension = WGPUTextureDimension_2D;
    desc.size = {width, height, 1};
    desc.format = WGPUTextureFormat_RGBA8Unorm;
    desc.mipLevelCount = 1;
    desc.sampleCount = 1;
    return TextureHandle(wgpuDeviceCreateTexture(device_.get(), &desc));
  }
  // Adds a reference for the evaluation to consume, so one frame can serve many cases. `destroyed`
  // sets only the mark that travels with the binding; the texture itself stays alive. The label
  // "t" is the name that comes back in the usage error.
  static UpscalerTexture Given(const TextureHandle& texture, bool destroyed = false) {
    wgpuTextureAddRef(texture.get());
    return UpscalerTexture{TextureHandle(texture.get()), destroyed, "t"};
  }

  // Colour, depth and motion at 32x24, output at 64x48.
  struct Frame {
    // `extra` is left out of the basic set; tests bind it as a reactive mask or as a guide
    // texture.
    TextureHandle color, depth, motion, output, extra;
  };
  Frame MakeFrame() {
    return {Texture(32, 24, kInput), Texture(32, 24, kInput), Texture(32, 24, kInput),
            Texture(64, 48, kOutput), Texture(32, 24, kInput)};
  }
  // Fills the four slots given here and leaves the others null, which evaluation reads as not
  // given.
  static UpscalerEvalTextures Textures(const Frame& frame) {
    UpscalerEvalTextures textures;
    textures.textures[Index::kColor] = Given(frame.color);
    textures.textures[Index::kDepth] = Given(frame.depth);
    textures.textures[Index::kMotion] = Given(frame.motion);
    textures.textures[Index::kOutput] = Given(frame.output);
    return textures;
  }
  std::vector<std::string> Calls() { return standin::TakeNewCalls(dir_ / "calls.log", seen_); }

  fs::path dir_;
  size_t seen_ = 0;
  zplatform::gpu::Device device_;
  zplatform::gpu::QueueHandle queue_;
  std::shared_ptr<UpscalerHost> host_;
  int drains_ = 0;
};

// Turns an answer or a refusal into one string, so a single table can hold both.
std::string Text(const zb::Result<nlohmann::ordered_json>& made) {
  return made.ok() ? made.value().dump() : made.error().message;
}

TEST_F(UpscalerLifecycleTest, CreationRefusalsTakeNoId) {
  MakeHost();
  // Refused before any device work: no queue is made.
  EXPECT_EQ(Text(Create("fsr", "quality", 0, 1080)), "outputSize");
  EXPECT_EQ(host_->queue(), nullptr);
  struct Case {
    const char* kind;
    const char* mode;
    uint32_t width, height;
    const char* preset;
    std::string want;  // the error text, or the answer
  };
  // The order of the rows matters. The refusals come first and the two successes after them expect
  // ids 1 and 2, so a refusal that used up an id would show there. The rows also show that kinds
  // and modes are case-sensitive while preset letters are not, and that D and K are each valid for
  // one of the two DLSS kinds only. For quality, 1920 / 1.5 = 1280 and 1080 / 1.5 = 720.
  const std::vector<Case> cases = {
      {"DLSS", "quality", 1920, 1080, "default",
       "upscaler kind DLSS: 'dlss' | 'dlssrr' | 'fsr' | 'xess'"},
      {"dlss", "Quality", 1920, 1080, "default",
       "dlss mode Quality: dlaa|quality|balanced|performance|ultra"},
      {"fsr", "aa", 1920, 1080, "default",
       "fsr mode aa: dlaa|quality|balanced|performance|ultra"},
      {"xess", "dlss", 1920, 1080, "default",
       "xess mode dlss: aa|ultra-quality-plus|ultra-quality|quality|balanced|performance|ultra"},
      {"dlss", "quality", 1920, 1080, "D", "dlss preset D: default|E|F|J|K|L|M"},
      {"dlssrr", "quality", 1920, 1080, "K", "dlssrr preset K: default|D|E|F"},
      // Preset letters in any case; Streamline's optimal size for quality is the output / 1.5.
      {"dlss", "quality", 1920, 1080, "k",
       R"({"id":1,"renderSize":[1280,720],"renderMin":[640,360],"renderMax":[1920,1080]})"},
      // DLAA renders at the output size whatever Streamline proposes.
      {"dlss", "dlaa", 1920, 1080, "default",
       R"({"id":2,"renderSize":[1920,1080],"renderMin":[640,360],"renderMax":[1920,1080]})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(Create(c.kind, c.mode, c.width, c.height, c.preset)), c.want)
        << c.kind << " " << c.mode << " " << c.preset;
  }
  // FSR: the smallest render size is the render size, the largest the output.
  auto fsr = Create("fsr", "quality", 3840, 2160);
  ASSERT_TRUE(fsr.ok()) << fsr.error().message;
  EXPECT_EQ(fsr.value()["id"], 3);
  EXPECT_EQ(fsr.value()["renderMin"], fsr.value()["renderSize"]);
  EXPECT_EQ(fsr.value()["renderMax"], nlohmann::ordered_json::array({3840, 2160}));
  // Three creations succeeded, so 4 comes next; the refused ones left no gap.
  EXPECT_EQ(host_->next_id(), 4u);
}

TEST_F(UpscalerLifecycleTest, ARefusedFeatureLeavesItsIdToTheNextCreation) {
  // Makes Streamline's support check fail, so the creation is turned down by the library and not
  // by the argument checks.
  MakeHost(R"({"results": {"slIsFeatureSupported": 32}})");
  auto dlss = Create("dlss", "quality", 1280, 720);
  ASSERT_FALSE(dlss.ok());
  EXPECT_EQ(dlss.error().kind, zb::ErrorKind::kUnavailable);  // NotSupportedError for scripts
  // `rfind` with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(dlss.error().message.rfind("DLSS: ", 0), 0u) << dlss.error().message;
  // Were the id taken before the support check, FSR would get 2 here.
  EXPECT_EQ(Made("fsr", 1280, 720), 1u);
}

TEST_F(UpscalerLifecycleTest, DestroyReleasesOnceAndIgnoresUnknownIds) {
  MakeHost();
  const uint32_t fsr = Made("fsr", 64, 48);
  const uint32_t xess = Made("xess", 64, 48);
  Calls();
  // A baseline, so that drains during creation do not count.
  const int drains = drains_;
  host_->Destroy(fsr);
  // The second call for `fsr` and the one for 99 find no record and return without a drain: four
  // calls, two drains.
  host_->Destroy(fsr);
  host_->Destroy(99);
  host_->Destroy(xess);
  EXPECT_EQ(drains_, drains + 2);  // each destroyed instance drained its device once
  const std::vector<std::string> calls = Calls();
  size_t released = 0;
  for (const std::string& call : calls) {
    // The shared ending matches both ffxDestroyContext and xessDestroyContext, so one of each
    // gives the expected 2.
    if (call.find("DestroyContext") != std::string::npos) ++released;
  }
  EXPECT_EQ(released, 2u) << ::testing::PrintToString(calls);
  EXPECT_TRUE(host_->instances().empty());
}

TEST_F(UpscalerLifecycleTest, EvaluationRefusalsRecordNothing) {
  MakeHost();
  const uint32_t fsr = Made("fsr", 64, 48);
  const uint32_t xess = Made("xess", 64, 48);
  const uint32_t rr = Made("dlssrr", 64, 48);
  const Frame frame = MakeFrame();
  const TextureHandle small_output = Texture(32, 32, kOutput);
  // One pixel wider than the 64x48 output, with a height that fits, so the width alone causes the
  // refusal.
  const TextureHandle wide_color = Texture(65, 24, kInput);
  // Has the right size, so it passes the size check and fails on usage; `kInput` is the 0x4 in the
  // expected text.
  const TextureHandle sampled_output = Texture(64, 48, kInput);
  // Long enough for every row; each case passes the first `floats` of them. Nine are refused,
  // while the ten used in the next test are enough for FSR.
  std::vector<float> floats(74, 0.0f);

  struct Case {
    const char* what;
    uint32_t id;
    size_t floats;
    std::function<void(UpscalerEvalTextures&)> change;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"nine floats", fsr, 9, nullptr, "params"},
      {"unknown id", 77, 74, nullptr, "upscaler destroyed"},
      {"destroyed colour", fsr, 74,
       [&](UpscalerEvalTextures& t) { t.textures[Index::kColor].destroyed = true; },
       "texture destroyed"},
      {"small output", fsr, 74,
       [&](UpscalerEvalTextures& t) { t.textures[Index::kOutput] = Given(small_output); },
       "output 32x32 != outputSize 64x48"},
      {"colour wider than the output", fsr, 74,
       [&](UpscalerEvalTextures& t) { t.textures[Index::kColor] = Given(wide_color); },
       "color larger than the output"},
      {"output without STORAGE_BINDING", fsr, 74,
       [&](UpscalerEvalTextures& t) { t.textures[Index::kOutput] = Given(sampled_output); },
       "transition (texture usages: inputs TEXTURE_BINDING, output STORAGE_BINDING): texture "
       "\"t\" with usage 0x4 lacks STORAGE_BINDING"},
      {"xess with a reactive mask", xess, 74,
       [&](UpscalerEvalTextures& t) { t.textures[Index::kReactive] = Given(frame.extra); },
       std::string(upscale_msg::kXessNoReactive)},
      {"dlssrr without guides", rr, 74, nullptr, std::string(upscale_msg::kGuidesMissing)},
      {"dlssrr with a destroyed guide", rr, 74,
       [&](UpscalerEvalTextures& t) {
         // Three guides are bound and the third is marked destroyed. The expected text is the one
         // for a destroyed guide, not the one for missing guides, even though the specular hit
         // distance is left null.
         t.textures[Index::kNormalRoughness] = Given(frame.extra);
         t.textures[Index::kAlbedo] = Given(frame.extra);
         t.textures[Index::kSpecularAlbedo] = Given(frame.extra, true);
       },
       "guide texture destroyed"},
  };
  for (const Case& c : cases) {
    // Built anew for each case, because `change` alters the set and `Evaluate` consumes it.
    UpscalerEvalTextures textures = Textures(frame);
    if (c.change) c.change(textures);
    const zb::Status status =
        host_->Evaluate(c.id, std::move(textures), std::span(floats).first(c.floats));
    ASSERT_FALSE(status.ok()) << c.what;
    EXPECT_EQ(status.error().message, c.want) << c.what;
  }
  // A refused call must leave the instance as it was: a count or a sample from it would distort
  // the statistics and could bring about an exit line for an upscaler that did no work.
  for (const uint32_t id : {fsr, xess, rr}) {
    const UpscalerInstance& instance = host_->instances().at(id);
    EXPECT_EQ(instance.evaluates, 0u) << id;
    EXPECT_TRUE(instance.cpu_ms.empty()) << id;
    EXPECT_TRUE(instance.gpu_ms.empty()) << id;
  }
}

TEST_F(UpscalerLifecycleTest, EvaluationHandsTheFrameToTheBackend) {
  MakeHost();
  const uint32_t fsr = Made("fsr", 64, 48);
  const Frame frame = MakeFrame();
  std::vector<float> floats(10, 0.0f);
  floats[0] = 0.5f;
  // With 1.0 in both places the log below shows mv_scale=32,24, the same numbers as the 32x24
  // render size.
  floats[2] = floats[3] = 1.0f;
  floats[4] = std::numeric_limits<float>::quiet_NaN();  // NaN resets
  Calls();
  // A destroyed reactive mask counts as not given.
  UpscalerEvalTextures textures = Textures(frame);
  // The same mark on the colour texture is an error, as the refusal table shows; on this optional
  // input the evaluation goes ahead and logs "reactive=none".
  textures.textures[Index::kReactive] = Given(frame.extra, true);
  ASSERT_TRUE(host_->Evaluate(fsr, std::move(textures), floats).ok());
  std::string dispatch;
  for (const std::string& call : Calls()) {
    // Keeps the last matching line. If nothing was dispatched the string stays empty and the
    // checks below fail.
    if (call.find("upscale dispatch") != std::string::npos) dispatch = call;
  }
  // The render size in the dispatch is that of the frame's inputs, and the upscale size is the
  // output size given at creation.
  EXPECT_NE(dispatch.find("render=32x24 upscale=64x48"), std::string::npos) << dispatch;
  EXPECT_NE(dispatch.find("mv_scale=32,24"), std::string::npos) << dispatch;
  // A first evaluation has no earlier one to measure from, so a default frame time is sent. The
  // search text is a prefix, so further decimals do not matter.
  EXPECT_NE(dispatch.find("frame_ms=16.6"), std::string::npos) << dispatch;  // the first frame
  EXPECT_NE(dispatch.find("reset=1"), std::string::npos) << dispatch;
  EXPECT_NE(dispatch.find("reactive=none"), std::string::npos) << dispatch;
  const UpscalerInstance& instance = host_->instances().at(fsr);
  // An accepted evaluation counts once and files one CPU sample, the counterpart of the zeros
  // checked after the refusals.
  EXPECT_EQ(instance.evaluates, 1u);
  EXPECT_EQ(instance.cpu_ms.size(), 1u);
}

}  // namespace
}  // namespace zantrel_host

// Frame generation on the Null back end, through the signed FidelityFX stand-ins and the real own
// swapchain over a composition of a fake window: switching with its flags and video-memory rule,
// the reset and frame-time rules of the prepare, frames without a prepare, resizes, statistics,
// the query, captures with their files, and the callbacks' edge cases.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "host/src/presentation/swapchain.h"
#include "host/src/upscale/ffx_test_fixture.h"
#include "host/src/upscale/frame_gen.h"
#include "host/src/upscale/frame_gen_captures.h"
#include "host/src/upscale/upscaler_host.h"
#include "platform/compose/composition_target.h"
#include "platform/present/gpu_errors.h"
#include "platform/window/fake/fake_event_loop.h"
#include "platform/window/fake/fake_window.h"

namespace zantrel_host {
namespace {

namespace gpu = zplatform::gpu;
using presentation::OwnSwapchain;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The size also stands as text in the expected lines below ("64x32", "64,32"), which have to
// change with it.
constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 32;

// The script's defaults, with the reset flag given.
std::array<float, kFrameGenParams> Params(float reset = 0.0f) {
  return {0, 0, 1, 1, reset, 0.1f, 1000, 1, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, -1};
}

// The value of `key` in a stand-in call line.
std::string Field(const std::string& line, const std::string& key) {
  // The space in front keeps a key from matching the end of a longer one. A key that is not there
  // gives an empty string.
  const size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  const size_t from = at + key.size() + 2;
  // For the last field find() returns npos, and the oversized length then takes the rest of the
  // line.
  return line.substr(from, line.find(' ', from) - from);
}

// Holds one device, window and composition for a test, while Make builds the frame generation,
// registry and swapchain under test. Device errors are gathered during the whole test and fail it
// in TearDown.
class FrameGenTest : public FfxFixture {
 protected:
  void SetUp() override {
    FfxFixture::SetUp();
    // An ASSERT in the base class leaves only its own SetUp, so the failure has to be asked for
    // here.
    if (HasFatalFailure()) return;
    gpu::DeviceOptions options;
    options.hooks.on_uncaptured_error = [this](WGPUErrorType, std::string_view message) {
      std::lock_guard lock(mutex_);
      errors_.emplace_back(message);
    };
    device_ = MakeDevice(std::move(options));
    auto loop = zplatform::window::FakeEventLoop::Create();
    ASSERT_TRUE(loop.ok());
    loop_ = std::move(loop).value();
    zplatform::window::WindowDesc desc;
    desc.client_size = {kWidth, kHeight};
    auto window = loop_->CreateWindow(desc);
    ASSERT_TRUE(window.ok());
    auto composition = zcompose::CompositionTarget::Create(std::move(window).value(), nullptr);
    ASSERT_TRUE(composition.ok());
    composition_ = std::move(composition).value();
    depth_ = MakeTexture(WGPUTextureFormat_Depth32Float);
    motion_ = MakeTexture(WGPUTextureFormat_RG16Float);
  }

  void TearDown() override {
    // Releases the swapchain while the frame generation it presents through is still alive. The
    // null checks cover tests that stopped before Make.
    if (own_) own_->Unconfigure();
    if (fg_) fg_->ShutdownReport();
    own_.reset();
    host_.reset();
    fg_.reset();
    {
      // Read after everything was released, so errors from the release count as well.
      std::lock_guard lock(mutex_);
      EXPECT_THAT(errors_, IsEmpty());
    }
    FfxFixture::TearDown();
  }

  gpu::TextureHandle MakeTexture(WGPUTextureFormat format) {
    WGPUTextureDescriptor desc{};
    desc.usage = WGPUTextureUsage_TextureBinding;
    desc.dimension = WGPUTextureDimension_2D;
    desc.size = {kWidth, kHeight, 1};
    desc.format = format;
    desc.mipLevelCount = 1;
    desc.sampleCount = 1;
    return gpu::TextureHandle(wgpuDeviceCreateTexture(device_.get(), &desc));
  }

  // Frame generation of `variant` over the stand-ins with `behaviour`, its registry, and the own
  // swapchain that presents through it.
  void Make(FrameGenVariant variant, const std::string& behaviour = "{}") {
    Load(behaviour);
    FrameGenOptions options;
    options.print = [this](std::string_view line) { printed_.emplace_back(line); };
    // Reads vram_ at the time of the call, so a test can change the figures between two calls of
    // Set. Left empty, there are none.
    options.vram = [this](WGPUDevice) { return vram_; };
    fg_ = std::make_shared<FrameGen>(ffx_, variant, std::move(options));
    host_ = std::make_shared<UpscalerHost>(nullptr, ffx_, nullptr, fg_);
    // The registry already holds fg_; this is the link back, possible only now that both exist.
    fg_->set_upscaler_host(host_);
    own_ = OwnSwapchain::New(composition_, presentation::PresentMode::kImmediate, 1, kWidth,
                             kHeight, nullptr, fg_,
                             {[](std::string_view) { return std::optional<std::string>(); },
                              nullptr, [](std::string_view) {}});
  }

  zb::Status Configure() {
    presentation::SwapchainConfig config;
    config.format = WGPUTextureFormat_BGRA8Unorm;
    config.usage = WGPUTextureUsage_RenderAttachment;
    return own_->Configure(device_.get(), config);
  }

  UpscalerDevice Device() {
    UpscalerDevice device;
    device.instance = zpresent::InstanceOf(device_.get());
    // The handle releases a reference when it goes, so one is added. The queue needs none added,
    // since wgpuDeviceGetQueue returns a reference of its own.
    wgpuDeviceAddRef(device_.get());
    device.device.reset(device_.get());
    device.queue.reset(wgpuDeviceGetQueue(device_.get()));
    return device;
  }

  zb::Result<nlohmann::ordered_json> Set(bool enabled, uint32_t flags = 0) {
    return fg_->Set(*host_, Device(), enabled, flags);
  }

  zb::Status Prepare(float reset = 0.0f) {
    // The handles passed below give up one reference each, and the fixture's textures have to last
    // for the next call.
    wgpuTextureAddRef(depth_.get());
    wgpuTextureAddRef(motion_.get());
    const std::array<float, kFrameGenParams> params = Params(reset);
    return fg_->Prepare(*host_, Device(), {gpu::TextureHandle(depth_.get()), false, "depth"},
                        {gpu::TextureHandle(motion_.get()), false, "motion"}, params);
  }

  // A real frame: its prepare (unless told otherwise) and the own swapchain's present.
  void Frame(bool prepare = true) {
    // A failed ASSERT leaves just this helper: the test is marked as failed but goes on.
    if (prepare) ASSERT_TRUE(Prepare().ok());
    ASSERT_TRUE(own_->Present().ok());
  }

  // The stand-in's lines since the last look that start with `what`.
  std::vector<std::string> CallsOf(const std::string& what) {
    std::vector<std::string> found;
    // Looking empties the log, so lines that do not match are lost too. A test that needs two
    // kinds of line from the same stretch has to call Calls() once and search the result.
    for (const std::string& line : Calls()) {
      if (line.rfind(what, 0) == 0) found.push_back(line);
    }
    return found;
  }

  std::mutex mutex_;
  std::vector<std::string> errors_;  // guarded by mutex_
  std::unique_ptr<zplatform::window::FakeEventLoop> loop_;
  std::shared_ptr<zcompose::CompositionTarget> composition_;
  gpu::TextureHandle depth_;
  gpu::TextureHandle motion_;
  // What the provider of video-memory figures answers; the tests set it to reach the limit.
  std::optional<FrameGenVram> vram_;
  std::vector<std::string> printed_;
  std::shared_ptr<FrameGen> fg_;
  std::shared_ptr<UpscalerHost> host_;
  std::shared_ptr<OwnSwapchain> own_;
};

TEST(FrameGenRules, FlagsAndVideoMemory) {
  // Bit 1 becomes 0x20, bit 2 becomes 0x08 and bit 4 becomes 0x10, so 7 gives 0x38. Other bits are
  // dropped, as 8 and 0xffffffff show.
  const std::pair<uint32_t, uint32_t> flags[] = {
      {0, 0}, {1, 0x20}, {2, 0x08}, {4, 0x10}, {7, 0x38}, {8, 0}, {0xffffffff, 0x38}};
  for (const auto& [given, made] : flags) EXPECT_EQ(FrameGenCreateFlags(given), made) << given;

  struct Vram {
    uint64_t usage;
    uint64_t budget;
    bool allowed;
  };
  // 97% of 8,000,000,000 is 7,760,000,000: exactly 640 MiB above the first usage.
  const Vram cases[] = {{7'088'911'360, 8'000'000'000, true},
                        {7'088'911'361, 8'000'000'000, false},
                        {0, 8'000'000'000, true},
                        {9'000'000'000, 8'000'000'000, false},
                        {0, 0, false}};
  // 640 MiB are 671,088,640 bytes. Added to 7,088,911,360 they give exactly 7,760,000,000, which
  // is still allowed; one byte more is not. Usage above the budget and a budget of 0 are refused.
  for (const Vram& c : cases) {
    EXPECT_EQ(FrameGenVramAllows({c.usage, c.budget}), c.allowed) << c.usage << " of " << c.budget;
  }
}

// Switching on again with equal flags has to be free of work, while other flags need a new
// context, because they are fixed when it is created.
TEST_F(FrameGenTest, TheSameFlagsKeepTheContextOthersRemakeIt) {
  Make(FrameGenVariant::kHwnd);
  ASSERT_TRUE(Configure().ok());
  EXPECT_THAT(printed_, ElementsAre("[host] fsr fg: swapchain 'Hwnd' ok (64x32)"));
  // Drops the lines of the set-up, so the creation found below belongs to Set.
  Calls();
  auto on = Set(true, 7);
  ASSERT_TRUE(on.ok()) << on.error().Text();
  // Cut before "vramMB", which is checked only for being a number.
  EXPECT_EQ(on->dump().substr(0, on->dump().find(",\"vramMB\"")),
            R"({"enabled":true,"provider":"stand-in framegeneration 1.0.0","variant":"hwnd")");
  EXPECT_TRUE((*on)["vramMB"].is_number());
  EXPECT_EQ(fg_->create_flags(), 0x38u);
  std::vector<std::string> creates = CallsOf("framegen create");
  ASSERT_EQ(creates.size(), 1u);
  // The log prints decimals: 56 is the 0x38 above.
  EXPECT_EQ(Field(creates[0], "flags"), "56");
  EXPECT_EQ(Field(creates[0], "display"), "64x32");

  ASSERT_TRUE(Set(true, 7).ok());
  EXPECT_THAT(CallsOf("framegen create"), IsEmpty());
  // Flags 1 become 0x20, logged as 32, which differs from 56: the old context goes and a new one
  // is made.
  ASSERT_TRUE(Set(true, 1).ok());
  // One look serves both counts, since it empties the log.
  const std::vector<std::string> calls = Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "framegen destroy"), 1);
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& c) { return Field(c, "flags") == "32"; }),
            1);
  EXPECT_TRUE(fg_->live());
}

TEST_F(FrameGenTest, VideoMemoryRefusalSwitchesGenerationOff) {
  Make(FrameGenVariant::kNew);
  ASSERT_TRUE(Configure().ok());
  // One byte above the limit that FlagsAndVideoMemory works out.
  vram_ = FrameGenVram{7'088'911'361, 8'000'000'000};
  auto refused = Set(true);
  ASSERT_FALSE(refused.ok());
  // The message counts in units of 1,048,576 bytes and cuts the fraction: 7,088,911,361 is 6760.5
  // of them and 8,000,000,000 is 7629.4.
  EXPECT_EQ(refused.error().message,
            "not enough video memory for frame generation: 6760 of 7629 MB in use");
  EXPECT_FALSE(fg_->enabled());
  EXPECT_FALSE(fg_->live());
  EXPECT_TRUE(fg_->context_size().has_value());  // the context stays
  // One byte less is exactly the limit, and the same call succeeds.
  vram_ = FrameGenVram{7'088'911'360, 8'000'000'000};
  ASSERT_TRUE(Set(true).ok());
  EXPECT_TRUE(fg_->enabled());
}

TEST_F(FrameGenTest, AFailedCreationIsTheReasonUntilASuccess) {
  // A wrap without a swapchain to wrap leaves the reason as it was.
  Make(FrameGenVariant::kWrap);
  // The request names no swapchain to wrap, which the kWrap variant cannot do without.
  presentation::FrameGenSwapchainRequest request;
  request.composition = composition_.get();
  request.device = device_.get();
  auto wrap = fg_->CreateSwapchain(request);
  ASSERT_FALSE(wrap.ok());
  EXPECT_EQ(wrap.error().message, "wrap: no swapchain");
  EXPECT_FALSE(fg_->reason().has_value());
  // Lets go of the first swapchain before Make builds another over the same composition.
  own_.reset();

  Make(FrameGenVariant::kNew, R"({"no_swapchain": true})");
  EXPECT_FALSE(Configure().ok());
  EXPECT_EQ(fg_->reason(), "ffxCreateContext(swapchain new): no swapchain");
  // Set answers with the stored reason of the failed creation, not with the advice to configure
  // the canvas.
  auto set = Set(true);
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().message, "ffxCreateContext(swapchain new): no swapchain");
  EXPECT_EQ(fg_->QueryJson(device_.get())["reason"], "ffxCreateContext(swapchain new): no swapchain");

  Load("{}");
  ASSERT_TRUE(Configure().ok());
  EXPECT_FALSE(fg_->reason().has_value());
  ASSERT_TRUE(Set(true).ok());
}

// Before a swapchain exists, switching on is an error that says what to do, but a prepare is
// accepted and ignored, so a page may send prepares early.
TEST_F(FrameGenTest, WithoutASwapchainSetExplainsAndPreparesDoNothing) {
  Make(FrameGenVariant::kHwnd);
  auto set = Set(true);
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().message, "no FG swapchain yet (configure the canvas first)");
  EXPECT_FALSE(fg_->Configure(true).ok());
  Calls();
  EXPECT_TRUE(Prepare().ok());
  EXPECT_THAT(CallsOf("framegen prepare"), IsEmpty());
  // An ignored prepare does not use up a frame number either.
  EXPECT_EQ(fg_->frame_count(), 0u);
  // One value short of the 21 in kFrameGenParams. The error is "params" even without a swapchain
  // and with empty textures, so the length is checked before those matter.
  const auto short_params = fg_->Prepare(*host_, Device(), {}, {}, std::vector<float>(20));
  ASSERT_FALSE(short_params.ok());
  EXPECT_EQ(short_params.error().message, "params");
}

// A reset can be asked for by the prepare or be left pending by an event such as switching on. The
// test follows both through a row of frames and checks when the pending one is used up.
TEST_F(FrameGenTest, ResetsFrameTimesAndFramesWithoutAPrepare) {
  Make(FrameGenVariant::kHwnd);
  ASSERT_TRUE(Configure().ok());
  ASSERT_TRUE(Set(true).ok());
  Calls();
  struct Step {
    const char* what;
    bool prepare;
    float reset;          // p4 of the prepare
    const char* logged;   // its reset as the provider saw it
  };
  // Switching on leaves a reset pending, which the first prepare uses. The frame without a prepare
  // leaves another. The fourth step asks for its own reset and so does not use the pending one,
  // which the fifth step then takes; the sixth has none left.
  const Step steps[] = {
      {"first after switching on", true, 0, "1"},
      {"the next one", true, 0, "0"},
      {"a frame without a prepare", false, 0, nullptr},
      {"asked for, with one pending: it stays", true, 1, "1"},
      {"the pending one", true, 0, "1"},
      {"none pending", true, 0, "0"},
  };
  std::vector<std::string> frame_ms;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.prepare) ASSERT_TRUE(Prepare(step.reset).ok());
    ASSERT_TRUE(own_->Present().ok());
    const std::vector<std::string> prepared = CallsOf("framegen prepare");
    // A frame without a prepare sends nothing to the provider, so there is no line to check.
    ASSERT_EQ(prepared.size(), step.prepare ? 1u : 0u);
    if (!step.prepare) continue;
    EXPECT_EQ(Field(prepared[0], "reset"), step.logged);
    EXPECT_EQ(Field(prepared[0], "render"), "64x32");
    EXPECT_EQ(Field(prepared[0], "mv_scale"), "64,32");
    frame_ms.push_back(Field(prepared[0], "frame_ms"));
  }
  EXPECT_EQ(fg_->skipped(), 1u);
  EXPECT_EQ(fg_->prepares(), 5u);
  EXPECT_EQ(fg_->frame_count(), 6u);  // five prepares and the skipped frame
  // The first prepare has no earlier one to measure from and reports the fixed 16.6 ms; the second
  // no longer does.
  EXPECT_EQ(frame_ms.front(), "16.6");
  EXPECT_NE(frame_ms[1], "16.6");

  // Two presents after one prepare: the second frame is skipped.
  ASSERT_TRUE(Prepare().ok());
  ASSERT_TRUE(own_->Present().ok());
  // The first present used up the prepare, so this one has none.
  ASSERT_TRUE(own_->Present().ok());
  EXPECT_EQ(fg_->skipped(), 2u);

  // After the swapchain was released prepares do nothing until the next switch.
  own_->Unconfigure();
  ASSERT_TRUE(Configure().ok());
  Calls();
  ASSERT_TRUE(Prepare().ok());
  EXPECT_THAT(CallsOf("framegen prepare"), IsEmpty());
  // A new switch starts afresh: the frame time is again the fixed 16.6 and a reset is pending, as
  // at the start.
  ASSERT_TRUE(Set(true).ok());
  ASSERT_TRUE(Prepare().ok());
  const std::vector<std::string> again = CallsOf("framegen prepare");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(Field(again[0], "frame_ms"), "16.6");
  EXPECT_EQ(Field(again[0], "reset"), "1");
}

// The context is bound to its display size. A resize drops it at once, but a new one is made only
// by the next prepare, so several resizes in a row cost one creation.
TEST_F(FrameGenTest, AResizeKeepsTheSizeForTheNextContext) {
  Make(FrameGenVariant::kHwnd);
  ASSERT_TRUE(Configure().ok());
  ASSERT_TRUE(Set(true).ok());
  Calls();
  // The same size again is no change, and the context stays.
  own_->Resize(kWidth, kHeight);
  EXPECT_THAT(CallsOf("framegen destroy"), IsEmpty());
  EXPECT_EQ(fg_->context_size(), std::make_pair(kWidth, kHeight));

  own_->Resize(80, 40);
  EXPECT_THAT(CallsOf("framegen destroy"), ElementsAre("framegen destroy"));
  EXPECT_FALSE(fg_->context_size().has_value());
  // Another resize before a context was made again: the context is made for the newest size.
  own_->Resize(96, 48);
  // Makes the context with 96x48; none was ever made for 80x40.
  ASSERT_TRUE(Prepare().ok());
  const std::vector<std::string> creates = CallsOf("framegen create");
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(Field(creates[0], "display"), "96x48");
  EXPECT_EQ(fg_->context_size(), std::make_pair(96u, 48u));
  ASSERT_TRUE(own_->Present().ok());
}

// A reset clears the series of times and nothing else. Asking twice with reset shows that the
// first answer still holds the samples and the second does not.
TEST_F(FrameGenTest, StatisticsResetTwiceAndTheQuery) {
  Make(FrameGenVariant::kHwnd,
       R"({"versions": {"framegeneration": [{"id": 255, "name": "fg 255"}]}})");
  nlohmann::ordered_json before = fg_->StatsJson(false);
  // The whole text is compared, which also fixes the order of the keys. The dispatch summary is
  // null without a context, whereas the prepare summary is there with n = 0 and null quantiles.
  EXPECT_EQ(before.dump(),
            R"({"enabled":false,"provider":"","dispatchGpuMs":null,)"
            R"("prepareGpuMs":{"n":0,"median":null,"p95":null,"recent":null},)"
            R"("prepares":0,"skipped":0,"frameId":0})");
  // Without a context there is no estimate, which is not the same as 0.
  EXPECT_FALSE(fg_->GpuCostMs().has_value());
  ASSERT_TRUE(Configure().ok());
  ASSERT_TRUE(Set(true).ok());
  Frame();
  // Given out of order on purpose: the median of 3, 1 and 2 is 2 only if the values are sorted.
  for (const double ms : {3.0, 1.0, 2.0}) fg_->RecordPrepareSample(ms);
  // No dispatch times: a device without "timestamp-query" times nothing.
  EXPECT_EQ(fg_->GpuCostMs(), 2.0);
  // The samples are summarised first and cleared after, so n is still 3 here.
  const nlohmann::ordered_json first = fg_->StatsJson(true);
  EXPECT_EQ(first["prepareGpuMs"]["n"], 3);
  EXPECT_EQ(first["prepareGpuMs"]["median"], 2.0);
  EXPECT_EQ(first["dispatchGpuMs"]["n"], 0);
  const nlohmann::ordered_json second = fg_->StatsJson(true);
  EXPECT_EQ(second["prepareGpuMs"]["n"], 0);
  EXPECT_EQ(second["dispatchGpuMs"]["n"], 0);
  // The counts run on through both resets.
  for (const char* key : {"prepares", "skipped", "frameId"}) EXPECT_EQ(first[key], second[key]);
  EXPECT_EQ(second["prepares"], 1);

  const nlohmann::ordered_json query = fg_->QueryJson(device_.get());
  EXPECT_EQ(query["available"], true);
  // Ids are written as hexadecimal text: 255 is "0xff".
  EXPECT_EQ(query["versions"].dump(), R"([{"id":"0xff","name":"fg 255"}])");
  EXPECT_EQ(query["variant"], "hwnd");
}

// The registry shows frame generation: its query entry, its GPU cost beside an upscaler's
// statistics, and the prepare timings the queue hands back.
TEST_F(FrameGenTest, TheRegistryShowsFrameGeneration) {
  Make(FrameGenVariant::kHwnd);
  ASSERT_TRUE(Configure().ok());
  ASSERT_TRUE(Set(true).ok());
  // The registry's entry has to be the same text as frame generation's own answer, so both paths
  // stay in step.
  EXPECT_EQ(host_->Query(device_.get())["frameGeneration"]["fsr"].dump(),
            fg_->QueryJson(device_.get()).dump());
  // The owner kind sends the sample to frame generation's prepare series rather than to an
  // upscaler; the slot of 0 plays no part in the checks.
  host_->RecordGpuSample(GpuTiming{QueueOwnerKind::kFrameGen, 0, 4.0});
  EXPECT_EQ(fg_->StatsJson(false)["prepareGpuMs"]["n"], 1);
  UpscalerCreateArgs args;
  args.kind = "fsr";
  args.mode = "quality";
  args.width = kWidth;
  args.height = kHeight;
  auto made = host_->Create(Device(), args);
  ASSERT_TRUE(made.ok()) << made.error().Text();
  auto stats = host_->Stats((*made)["id"].get<uint32_t>());
  ASSERT_TRUE(stats.ok());
  // No dispatch was timed, which counts as 0, and the one prepare sample adds its 4.0.
  EXPECT_EQ((*stats)["fgGpuMs"], 4.0);
  // Without a context there is no estimate, and no key.
  own_->Resize(80, 40);
  stats = host_->Stats((*made)["id"].get<uint32_t>());
  ASSERT_TRUE(stats.ok());
  EXPECT_FALSE(stats->contains("fgGpuMs"));
  host_->Shutdown();
}

// Availability has two meanings. A page that switches on demand asks whether generation could be
// started; a script that was set up beforehand asks whether the swapchain is there.
TEST_F(FrameGenTest, QueryAvailability) {
  struct Case {
    const char* what;
    FrameGenVariant variant;
    bool on_demand;
    bool configured;
    const char* behaviour;
    bool available;
  };
  // Wrapping is out for a page but fine for a script that already has its swapchain. In the third
  // case an empty version list alone turns the answer around.
  const Case cases[] = {
      {"page, wrap, with versions", FrameGenVariant::kWrap, true, false, "{}", false},
      {"page, hwnd, with versions", FrameGenVariant::kHwnd, true, false, "{}", true},
      {"page, hwnd, no versions", FrameGenVariant::kHwnd, true, false,
       R"({"versions": {"framegeneration": []}})", false},
      {"script, no swapchain", FrameGenVariant::kHwnd, false, false, "{}", false},
      {"script, wrap with a swapchain", FrameGenVariant::kWrap, false, true, "{}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case builds new objects over the same composition, so the swapchain of the case before
    // has to let go first.
    if (own_) own_->Unconfigure();
    Make(c.variant, c.behaviour);
    // Chooses which of the two rules QueryJson applies.
    fg_->set_page_driven(c.on_demand);
    if (c.configured) ASSERT_TRUE(Configure().ok());
    const nlohmann::ordered_json query = fg_->QueryJson(device_.get());
    EXPECT_EQ(query["available"], c.available);
    EXPECT_EQ(query["swapchain"], c.configured);
    // None of the cases tried and failed to make a swapchain, so an unavailable answer still has
    // no reason.
    EXPECT_EQ(query["reason"], nullptr);
  }
}

// Follows arming, copying and writing over seven real frames. File numbers count written captures,
// while frame ids count real frames, and the two drift apart as copies are dropped.
TEST_F(FrameGenTest, CapturesCopyOnlyWhatWasArmedAndNumberTheirFiles) {
  Make(FrameGenVariant::kHwnd);
  ASSERT_FALSE(fg_->ArmCapture(1).ok());
  EXPECT_EQ(fg_->ArmCapture(1).error().message, "capture: run with --fg-capture <prefix>");
  // Writing needs the prefix just as arming does.
  EXPECT_FALSE(fg_->WriteCaptures().ok());
  const std::string prefix = (dir_ / "shot").string();
  fg_->set_capture_prefix(prefix);
  ASSERT_TRUE(Configure().ok());
  ASSERT_TRUE(Set(true).ok());

  // 40 is cut to the limit of 16; arming again with 2 replaces that count and does not add to it.
  ASSERT_TRUE(fg_->ArmCapture(40).ok());
  EXPECT_EQ(fg_->CaptureCount(), 16u);
  ASSERT_TRUE(fg_->ArmCapture(2).ok());
  // Three real frames: six presents, of which the first two are copied and no later one.
  for (int i = 0; i < 3; ++i) Frame();
  // The presents may still be under way after Frame() returns; without the wait the count could be
  // read before it reaches 0.
  fg_->WaitForPresents();
  EXPECT_EQ(fg_->CaptureCount(), 0u);
  {
    // The record is shared with the present callback, so even the test reads it under its mutex.
    std::lock_guard lock(fg_->captures()->mutex);
    EXPECT_EQ(fg_->captures()->frames.size(), 2u);
  }
  auto written = fg_->WriteCaptures();
  ASSERT_TRUE(written.ok()) << written.error().Text();
  EXPECT_EQ((*written)["armed"], 0);
  ASSERT_EQ((*written)["files"].size(), 2u);
  EXPECT_EQ((*written)["files"][0].dump(),
            R"({"file":")" + prefix + R"(-00-gen-f1.bmp","generated":true,"frame":1})");
  EXPECT_EQ((*written)["files"][1].dump(),
            R"({"file":")" + prefix + R"(-01-real-f1.bmp","generated":false,"frame":1})");
  // 54 + 64 x 32 x 4 = 8,246 bytes.
  EXPECT_EQ(std::filesystem::file_size(prefix + "-00-gen-f1.bmp"), 54u + kWidth * kHeight * 4);

  // Nothing armed: nothing copied, nothing written.
  Frame();
  auto none = fg_->WriteCaptures();
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->dump(), R"({"files":[],"armed":0})");

  // Re-arming drops what was copied; the numbers go on.
  ASSERT_TRUE(fg_->ArmCapture(2).ok());
  // Frame 5 is copied twice, generated and real; arming again below throws both copies away before
  // they get a number.
  Frame();
  fg_->WaitForPresents();
  ASSERT_TRUE(fg_->ArmCapture(1).ok());
  Frame();
  auto later = fg_->WriteCaptures();
  ASSERT_TRUE(later.ok());
  ASSERT_EQ((*later)["files"].size(), 1u);
  // Two files were written before, so the number is 02. The frame id is 6: three frames, one with
  // nothing armed, one dropped and this one.
  EXPECT_EQ((*later)["files"][0]["file"], prefix + "-02-gen-f6.bmp");

  // An unwritable place fails with the path; the files before stay.
  fg_->set_capture_prefix((dir_ / "missing" / "shot").string());
  ASSERT_TRUE(fg_->ArmCapture(1).ok());
  // The copy itself works; the directory "missing" was never created, so it is opening the file
  // that fails.
  Frame();
  auto failed = fg_->WriteCaptures();
  ASSERT_FALSE(failed.ok());
  // The text shows the path that was tried, with the next number, 03, and the seventh frame.
  EXPECT_EQ(failed.error().message, "capture " + (dir_ / "missing" / "shot").string() +
                                        "-03-gen-f7.bmp: No such file or directory");
  EXPECT_TRUE(std::filesystem::exists(prefix + "-02-gen-f6.bmp"));
}

// Checks the file byte by byte on a frame small enough to work out by hand, once for each of four
// formats.
TEST(FrameGenCaptureFile, AFourByTwoFrame) {
  struct Case {
    uint32_t format;
    std::array<uint8_t, 3> first;  // blue, green, red of the first pixel
  };
  // Source pixel 0 is 10, 20, 30, 40.
  const Case cases[] = {{28, {30, 20, 10}}, {29, {30, 20, 10}}, {87, {10, 20, 30}},
                        {24, {10, 20, 30}}};
  // Rows lie 256 bytes apart though four pixels fill just 16, so a reader that ignored the pitch
  // would take zeros for row 1.
  std::vector<uint8_t> copy(256 * 2, 0);
  for (uint32_t row = 0; row < 2; ++row) {
    for (uint32_t x = 0; x < 4; ++x) {
      // Every byte tells where it came from: row 1, pixel 0, green is 20 + 100 + 0 = 120. The
      // largest is 40 + 100 + 3 = 143, so nothing wraps.
      for (uint32_t c = 0; c < 4; ++c) copy[row * 256 + x * 4 + c] = uint8_t(10 * (c + 1) + row * 100 + x);
    }
  }
  // Formats 28 and 29 have red first and get swapped; 87 and 24 keep their bytes in place.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const std::vector<uint8_t> file = CaptureBitmap(copy, {0, c.format, 4, 2, 256});
    // 54 bytes of headers and 4 x 2 x 4 = 32 of pixels.
    ASSERT_EQ(file.size(), 86u);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(file[2], 86);
    EXPECT_EQ(file[10], 54);
    EXPECT_EQ(file[14], 40);
    EXPECT_EQ(file[18], 4);
    const std::array<uint8_t, 4> height{file[22], file[23], file[24], file[25]};
    EXPECT_EQ(height, (std::array<uint8_t, 4>{0xfe, 0xff, 0xff, 0xff}));  // -2: rows top down
    EXPECT_EQ(file[26], 1);
    EXPECT_EQ(file[28], 32);
    EXPECT_EQ((std::array<uint8_t, 3>{file[54], file[55], file[56]}), c.first);
    // The source's alpha is 40; the file has 255 in its place.
    EXPECT_EQ(file[57], 255);
    // Row 1 comes from the copy's second row, 256 bytes on.
    EXPECT_EQ(file[54 + 16 + 1], 120);
  }
  EXPECT_EQ(CaptureFileName("out/cap", 7, true, 12), "out/cap-07-gen-f12.bmp");
  // Two digits are a minimum: a longer number is not cut.
  EXPECT_EQ(CaptureFileName("cap", 123, false, 0), "cap-123-real-f0.bmp");
}

// A present callback that gets no command list cannot record a copy. It reports 1, still counts as
// a callback, and leaves the armed capture for a later present.
TEST(FrameGenCallbacks, APresentWithoutACommandListAnswersOne) {
  FrameGenPresentContext context;
  context.captures = std::make_shared<FrameGenCaptures>();
  context.captures->remaining = 1;
  ZvFfxPresentCallbackDesc desc{};
  desc.header.type = ZV_FFX_DESC_PRESENT_CALLBACK;
  // The counter is shared by the whole process, so other tests may have raised it already.
  const uint64_t before = FramegenPresentCallbacks();
  EXPECT_EQ(FramegenPresentCallback(&desc, &context), 1);
  EXPECT_EQ(FramegenPresentCallbacks(), before + 1);
  EXPECT_EQ(context.captures->remaining, 1u);  // nothing copied, nothing counted
}

// With a frequency of 1e9 ticks a second, 1,000,000 ticks are 1 ms, which makes the expected
// samples easy to read off.
TEST(FrameGenCallbacks, TheDispatchRing) {
  constexpr double kFrequency = 1e9;
  DispatchRing ring;
  // The first eight turns have nothing to read yet, whatever their slot holds.
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(ring.Turn(RingTicks{0, 1'000'000}, kFrequency), i);
  EXPECT_THAT(ring.samples(), IsEmpty());
  struct Case {
    std::optional<RingTicks> ticks;
    size_t samples;
  };
  // The first case measures 2,501,000 - 1,000 = 2,500,000 ticks, or 2.5 ms. The other three add
  // nothing, so the series stays at one sample.
  const Case cases[] = {
      {RingTicks{1'000, 2'501'000}, 1},  // the ninth adds the first dispatch's 2.5 ms
      {RingTicks{5'000, 5'000}, 1},      // no time passed: no sample
      {RingTicks{6'000, 5'000}, 1},      // an end before the begin: none
      {std::nullopt, 1},                 // not timed
  };
  for (const Case& c : cases) {
    ring.Turn(c.ticks, kFrequency);
    EXPECT_EQ(ring.samples().size(), c.samples);
  }
  EXPECT_EQ(ring.samples().front(), 2.5);
  // A turn counts whether or not it gives a sample: 8 + 4 = 12.
  EXPECT_EQ(ring.count(), 12u);

  // A full series drops its oldest 1,024 before the next sample.
  while (ring.samples().size() < 2048) ring.Turn(RingTicks{0, 1'000'000}, kFrequency);
  // At 2,048 samples the oldest 1,024 go first, then this one is added: 1,024 + 1 = 1,025.
  ring.Turn(RingTicks{0, 3'000'000}, kFrequency);
  const std::vector<double> samples = ring.samples();
  ASSERT_EQ(samples.size(), 1025u);
  EXPECT_EQ(samples.back(), 3.0);
  ring.ClearSamples();
  EXPECT_THAT(ring.samples(), IsEmpty());
  // Clearing leaves the count at 12 + 2,047 + 1 = 2,060, so the next turn goes on with the next
  // slot and still finds a filled ring.
  EXPECT_GT(ring.count(), 2048u);
}

}  // namespace
}  // namespace zantrel_host

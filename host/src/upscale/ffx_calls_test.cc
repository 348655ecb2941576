// The FidelityFX context, query and dispatch wrappers over the signed stand-ins: the chains they
// build, in order, read back from the stand-ins' call log, and how they name failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/src/upscale/ffx_context.h"
#include "host/src/upscale/ffx_dispatch.h"
#include "host/src/upscale/ffx_query.h"
#include "host/src/upscale/ffx_resource.h"
#include "host/src/upscale/ffx_test_fixture.h"

namespace zantrel_host {
namespace {

namespace gpu = zplatform::gpu;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

void SetOrUnset(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

// Drops the value and keeps the outcome, so wrappers with different result types fit the one
// function signature in the table of CodesAreNamedAfterTheCall.
template <typename T>
zb::Status StatusOf(zb::Result<T> result) {
  if (!result.ok()) return std::move(result).error();
  return zb::Ok();
}

// A made context goes again at once.
zb::Status Made(const FfxApi& api, zb::Result<ZvFfxContext> made) {
  // No context exists on this path, so there is nothing to destroy.
  if (!made.ok()) return std::move(made).error();
  ZvFfxContext context = *made;
  FfxDestroy(api, context);
  return zb::Ok();
}

// `line` up to " <key>=" (values that depend on the machine's adapter).
std::string Before(const std::string& line, const std::string& key) {
  // The leading space keeps the key from matching the tail of a longer one. If the key is absent,
  // find gives npos and the whole line comes back, so a comparison against the shortened text
  // still fails visibly.
  return line.substr(0, line.find(" " + key + "="));
}

// Adds texture and context helpers on top of the fixture's device_. They read device_ at each
// call, so a test that replaces the device must do so before using them.
class FfxCallsTest : public FfxFixture {
 protected:
  gpu::TextureHandle MakeTexture(WGPUTextureFormat format, WGPUTextureUsage usage,
                                 uint32_t width, uint32_t height) {
    WGPUTextureDescriptor desc{};
    desc.usage = usage;
    desc.dimension = WGPUTextureDimension_2D;
    desc.size = {width, height, 1};
    desc.format = format;
    desc.mipLevelCount = 1;
    desc.sampleCount = 1;
    return gpu::TextureHandle(wgpuDeviceCreateTexture(device_.get(), &desc));
  }

  // Uses EXPECT because the ASSERT macros need a function returning void. On failure the test goes
  // on with a null context.
  ZvFfxContext MakeUpscale(const FfxApi& api) {
    auto made = FfxCreateUpscale(api, device_.get(), 0, {64, 64}, {128, 96}, std::nullopt);
    EXPECT_TRUE(made.ok()) << made.error().Text();
    return made.ok() ? *made : nullptr;
  }
};

TEST_F(FfxCallsTest, CreateChainsInOrderWithTheSwitchesFlags) {
  // The flags add up as bits: 16 + 128 = 144 for upscaling with messages on, 16 + 64 + 1 = 81 for
  // frame generation with both switches. The log value "0" still turns messages on, since only its
  // existence counts, whereas async needs exactly "1", so "1 " with a trailing space leaves it
  // off. Upscaling never takes the async bit.
  const struct {
    std::optional<std::string> log;
    std::optional<std::string> async;
    const char* upscale_flags;
    const char* framegen_flags;
  } cases[] = {
      {std::nullopt, std::nullopt, "16", "16"},  // 0x10 as the caller gave it
      {"0", std::nullopt, "144", "80"},          // debug checking: 0x80 and 64
      {"1", "1", "144", "81"},                   // async workloads: 1
      {std::nullopt, "1", "16", "17"},
      {std::nullopt, "1 ", "16", "16"},
      {std::nullopt, "yes", "16", "16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log.value_or("unset") + " / " + c.async.value_or("unset"));
    // Must come before Load, which fixes the message switch for the calls that follow.
    SetOrUnset("ZANTREL_FFX_LOG", c.log);
    SetOrUnset("ZANTREL_FFX_ASYNC", c.async);
    const FfxApi& api = Load();
    auto upscale = FfxCreateUpscale(api, device_.get(), 0x10, {64, 48}, {128, 96}, std::nullopt);
    ASSERT_TRUE(upscale.ok()) << upscale.error().Text();
    auto chosen = FfxCreateUpscale(api, device_.get(), 0x10, {64, 48}, {128, 96}, 7);
    ASSERT_TRUE(chosen.ok()) << chosen.error().Text();
    auto framegen = FfxCreateFramegen(api, device_.get(), 0x10, {128, 96}, {64, 48}, 10);
    ASSERT_TRUE(framegen.ok()) << framegen.error().Text();
    const std::vector<std::string> calls = Calls();
    // Each create logs two lines, first the chain and then the decoded descriptor, so three
    // creates give six, with the chains at the even indexes.
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0], "ffxCreateContext chain=0x10000,0x1000b,0x2 allocation=none");
    EXPECT_EQ(Before(calls[1], "vendor"),
              std::string("upscale create flags=") + c.upscale_flags +
                  " max_render=64x48 max_upscale=128x96 message=given version=default"
                  " device=given");
    // Choosing version 7 adds 0x5 straight after the create descriptor; the rest of the chain
    // keeps its order.
    EXPECT_EQ(calls[2], "ffxCreateContext chain=0x10000,0x5,0x1000b,0x2 allocation=none");
    EXPECT_THAT(calls[3], HasSubstr(" version=7 "));
    EXPECT_EQ(calls[4], "ffxCreateContext chain=0x20001,0x2000e,0x2 allocation=none");
    EXPECT_EQ(calls[5], std::string("framegen create flags=") + c.framegen_flags +
                            " display=128x96 max_render=64x48 format=10 device=given");
    // The loop variable is a copy, so FfxDestroy empties the copy and the three results still hold
    // old handles that must not be used again.
    for (ZvFfxContext context : {*upscale, *chosen, *framegen}) FfxDestroy(api, context);
  }
}

// The stand-in loader holds creates to the versions the binding sends: what a wrong binding
// would meet.
TEST_F(FfxCallsTest, TheLoaderRefusesCreatesWithoutTheirVersion) {
  const FfxApi& api = Load();
  ZvFfxBackendDesc backend{{ZV_FFX_DESC_BACKEND, nullptr}, nullptr};
  // An all-empty device is enough here, because the \"right\" row is expected to succeed with it.
  const ZvDevice none{};
  backend.device = &none;
  ZvFfxApiVersionDesc right{{ZV_FFX_DESC_UPSCALE_VERSION, &backend.header},
                            ZV_FFX_UPSCALE_API_VERSION};
  ZvFfxApiVersionDesc wrong{{ZV_FFX_DESC_UPSCALE_VERSION, &backend.header}, 0x1001000};
  // Carries the correct upscale number under the frame generation type, so a refusal can only come
  // from the type.
  ZvFfxApiVersionDesc other{{ZV_FFX_DESC_FRAMEGEN_VERSION, &backend.header},
                            ZV_FFX_UPSCALE_API_VERSION};
  // Every row but the first breaks one thing. Code 6 is the parameter error and 2 the unknown
  // descriptor type; the last row keeps a valid version, so only its create type can be at fault.
  const struct {
    const char* what;
    uint64_t type;
    ZvFfxHeader* next;
    int32_t code;
  } cases[] = {
      {"right", ZV_FFX_DESC_CREATE_UPSCALE, &right.header, 0},
      {"missing", ZV_FFX_DESC_CREATE_UPSCALE, &backend.header, 6},
      {"wrong value", ZV_FFX_DESC_CREATE_UPSCALE, &wrong.header, 6},
      {"another component's", ZV_FFX_DESC_CREATE_UPSCALE, &other.header, 6},
      {"unknown component", 0x40000, &right.header, 2},
  };
  for (const auto& c : cases) {
    ZvFfxCreateUpscaleDesc create{};
    create.header = {c.type, c.next};
    ZvFfxContext context = nullptr;
    EXPECT_EQ(api.create_context(&context, &create.header, nullptr), c.code) << c.what;
    // A refused create must also leave the handle null, as a caller may test the handle alone.
    EXPECT_EQ(context != nullptr, c.code == 0) << c.what;
    // Also runs for the refused rows, where the slot is empty and there is nothing to destroy.
    FfxDestroy(api, context);
  }
}

// Every wrapper passes the API's code through under its own call name.
TEST_F(FfxCallsTest, CodesAreNamedAfterTheCall) {
  // The name is what follows FFX_API_RETURN_ in the error text. A code without a name, here 9,
  // appears as its decimal number.
  const struct {
    int32_t code;
    const char* name;
  } codes[] = {
      {1, "ERROR"},           {2, "ERROR_UNKNOWN_DESCTYPE"}, {3, "ERROR_RUNTIME_ERROR"},
      {4, "NO_PROVIDER"},     {5, "ERROR_MEMORY"},           {6, "ERROR_PARAMETER"},
      {7, "PROVIDER_NO_SUPPORT_NEW_DESCTYPE"},               {9, "9"},
  };
  gpu::TextureHandle color = MakeTexture(WGPUTextureFormat_RGBA8Unorm,
                                         WGPUTextureUsage_TextureBinding, 64, 64);
  gpu::TextureHandle output = MakeTexture(WGPUTextureFormat_RGBA8Unorm,
                                          WGPUTextureUsage_StorageBinding, 128, 96);
  gpu::CommandEncoderHandle encoder(wgpuDeviceCreateCommandEncoder(device_.get(), nullptr));
  const ZvCommandList list{device_.get(), encoder.get()};
  // One row per wrapper. Several wrappers share an entry point, so the function to script and the
  // label expected in the message are kept apart. The create rows ignore the context they are
  // handed.
  struct Wrapper {
    const char* function;  // the entry point whose code is configured
    const char* call;
    std::function<zb::Status(const FfxApi&, ZvFfxContext)> run;
  };
  const Wrapper wrappers[] = {
      {"ffxCreateContext", "ffxCreateContext(upscale)",
       [&](const FfxApi& api, ZvFfxContext) {
         return Made(api,
                     FfxCreateUpscale(api, device_.get(), 0, {64, 64}, {128, 96}, std::nullopt));
       }},
      {"ffxCreateContext", "ffxCreateContext(framegeneration)",
       [&](const FfxApi& api, ZvFfxContext) {
         // Made destroys the context at once, so the passing second run leaves nothing behind.
         return Made(api, FfxCreateFramegen(api, device_.get(), 0, {128, 96}, {128, 96}, 14));
       }},
      {"ffxQuery", "ffxQuery(render resolution)",
       [&](const FfxApi& api, ZvFfxContext context) {
         return StatusOf(FfxRenderResolution(api, context, {128, 96}, 2));
       }},
      {"ffxDispatch", "ffxDispatch(upscale)",
       [&](const FfxApi& api, ZvFfxContext context) {
         // Only the two required-looking images and the sizes are filled; the point here is the
         // returned code, not the content of the dispatch.
         ZvFfxDispatchUpscaleDesc desc{};
         desc.color = FfxResource(color.get(), ZV_FFX_RESOURCE_STATE_COMPUTE_READ);
         desc.output = FfxResource(output.get(), ZV_FFX_RESOURCE_STATE_UNORDERED_ACCESS);
         desc.render_size = {64, 64};
         desc.upscale_size = {128, 96};
         return FfxDispatchUpscale(api, context, list, desc);
       }},
      {"ffxDispatch", "ffxDispatch(framegeneration prepare)",
       [&](const FfxApi& api, ZvFfxContext context) {
         ZvFfxDispatchFramegenPrepareDesc desc{};
         return FfxDispatchFramegenPrepare(api, context, list, desc);
       }},
      {"ffxConfigure", "ffxConfigure(framegeneration)",
       [&](const FfxApi& api, ZvFfxContext context) {
         ZvFfxConfigureFramegenDesc desc{};
         return FfxConfigureFramegen(api, context, desc);
       }},
  };
  for (const Wrapper& w : wrappers) {
    SCOPED_TRACE(w.call);
    // Read from the label, because ffxDispatch alone does not tell which kind of context the
    // wrapper needs.
    const bool framegen = std::string(w.call).find("framegeneration") != std::string::npos;
    for (const auto& c : codes) {
      // Scripts one failure followed by success: for the query wrapper and code 6 the text is
      // {"results": {"ffxQuery": [6, 0]}}. Loading afresh for each code restarts that sequence.
      const FfxApi& api = Load(std::string(R"({"results": {")") + w.function + "\": [" +
                               std::to_string(c.code) + ", 0]}}");
      ZvFfxContext context = nullptr;
      // The create wrappers must start without a context: making one here would use up the
      // scripted failure, and the run below would then succeed.
      if (std::string(w.function) != "ffxCreateContext") {
        auto made = framegen ? FfxCreateFramegen(api, device_.get(), 0, {128, 96}, {128, 96}, 14)
                             : FfxCreateUpscale(api, device_.get(), 0, {64, 64}, {128, 96},
                                                std::nullopt);
        ASSERT_TRUE(made.ok()) << made.error().Text();
        context = *made;
      }
      const zb::Status failed = w.run(api, context);
      ASSERT_FALSE(failed.ok()) << c.code;
      EXPECT_EQ(failed.error().message,
                std::string(w.call) + ": FFX_API_RETURN_" + c.name);
      // The next call answers 0 again, and so does the wrapper.
      const zb::Status passed = w.run(api, context);
      EXPECT_TRUE(passed.ok()) << passed.error().Text();
      FfxDestroy(api, context);
    }
  }
  // The dispatches recorded in the loops must leave the encoder in a state that can still be
  // finished.
  ASSERT_TRUE(wgpuCommandEncoderFinish(encoder.get(), nullptr) != nullptr);
}

TEST_F(FfxCallsTest, RenderResolutionPerQualityMode) {
  const FfxApi& api = Load();
  ZvFfxContext context = MakeUpscale(api);
  // The modes divide each side by 1, 1.5, 1.7, 2 and 3. Mode 2 is the one with a remainder: 1920 /
  // 1.7 = 1129.4 and 1080 / 1.7 = 635.3, expected as 1129 and 635.
  const struct {
    uint32_t mode;
    uint32_t width;
    uint32_t height;
  } cases[] = {{0, 1920, 1080}, {1, 1280, 720}, {2, 1129, 635}, {3, 960, 540}, {4, 640, 360}};
  for (const auto& c : cases) {
    auto size = FfxRenderResolution(api, context, {1920, 1080}, c.mode);
    ASSERT_TRUE(size.ok()) << size.error().Text();
    EXPECT_EQ(size->width, c.width) << c.mode;
    EXPECT_EQ(size->height, c.height) << c.mode;
  }
  // One past the last mode. The refusal comes back as an error under the query's call name, not as
  // a size of zero.
  auto refused = FfxRenderResolution(api, context, {1920, 1080}, 5);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message,
            "ffxQuery(render resolution): FFX_API_RETURN_ERROR_PARAMETER");
  FfxDestroy(api, context);
}

TEST_F(FfxCallsTest, ProviderVersionOfAContext) {
  const std::string listed = R"({"versions": {"upscale": [
      {"id": 11, "name": "upscaler 3.1.4"}, {"id": 12, "name": null}]}})";
  // Without a choice the context reports the first listed provider. An empty name and a failed
  // query stay distinguishable: a provider with a null name gives \"\", and a query that answers 3
  // gives \"?\". The failure is scripted for ffxQuery alone, so creating the context still works.
  const struct {
    std::string behaviour;
    std::optional<uint64_t> chosen;
    std::string name;
  } cases[] = {
      {"{}", std::nullopt, "stand-in upscale 1.0.0"},
      {listed, std::nullopt, "upscaler 3.1.4"},
      {listed, 12, ""},  // the provider names none
      {R"({"results": {"ffxQuery": 3}})", std::nullopt, "?"},
  };
  for (const auto& c : cases) {
    const FfxApi& api = Load(c.behaviour);
    auto made = FfxCreateUpscale(api, device_.get(), 0, {64, 64}, {64, 64}, c.chosen);
    ASSERT_TRUE(made.ok()) << made.error().Text();
    ZvFfxContext context = *made;
    EXPECT_EQ(FfxProviderVersion(api, context), c.name) << c.behaviour;
    FfxDestroy(api, context);
  }
}

TEST_F(FfxCallsTest, VersionsPairIdsAndNamesAsTheAnswersAllow) {
  const std::string two = R"({"upscale": [{"id": 1, "name": "one"}, {"id": 2, "name": "two"}]})";
  // The wrapper asks twice, first for the count and then for the ids and names, so a count of zero
  // ends after one query. With two providers and an adjustment of -1 the second answer covers one
  // entry, and only \"1:one\" may be returned. With +2 it claims four, and the result must stay at
  // the two entries the arrays have room for. If either query fails the list is empty, with no
  // partial result.
  const struct {
    const char* label;
    std::string behaviour;
    uint64_t type;
    std::vector<std::string> want;  // "<id>:<name>"
    size_t queries;
  } cases[] = {
      {"two providers", R"({"versions": )" + two + "}", 0x10000, {"1:one", "2:two"}, 2},
      {"none: one call", R"({"versions": {"upscale": []}})", 0x10000, {}, 1},
      {"a bad UTF-8 name and none",
       R"({"versions": {"upscale": [{"id": 5, "name": [97, 255, 98]}, {"id": 6, "name": null}]}})",
       0x10000, {"5:a\uFFFDb", "6:"}, 2},
      {"fewer the second time", R"({"version_count_adjust": -1, "versions": )" + two + "}",
       0x10000, {"1:one"}, 2},
      {"more than the arrays hold", R"({"version_count_adjust": 2, "versions": )" + two + "}",
       0x10000, {"1:one", "2:two"}, 2},
      {"first call fails", R"({"results": {"ffxQuery": 1}, "versions": )" + two + "}", 0x10000,
       {}, 1},
      {"second call fails", R"({"results": {"ffxQuery": [0, 3]}, "versions": )" + two + "}",
       0x10000, {}, 2},
      {"frame generation", R"({"versions": {"framegeneration": [{"id": 8, "name": "fg"}]}})",
       0x20001, {"8:fg"}, 2},
      {"swap chains for a window", "{}", 0x30006, {"3:stand-in swapchain 1.0.0"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const FfxApi& api = Load(c.behaviour);
    std::vector<std::string> got;
    // Needs no context: versions are asked for by create type and device, so they can be listed
    // before anything is made.
    for (const FfxVersion& v : FfxVersions(api, c.type, device_.get())) {
      got.push_back(std::to_string(v.id) + ":" + v.name);
    }
    EXPECT_EQ(got, c.want);
    size_t queries = 0;
    // rfind with position 0 is a starts-with test, and its bool adds 0 or 1 to the count.
    for (const std::string& call : Calls()) queries += call.rfind("ffxQuery desc=0x4", 0) == 0;
    EXPECT_EQ(queries, c.queries);
  }
}

TEST_F(FfxCallsTest, GpuMemoryOfUpscalingAndFrameGenerationContexts) {
  // The two numbers are the total and the aliasable bytes, in that order.
  const FfxApi& api = Load(R"({"framegen_memory": [1048576, 4096]})");
  ZvFfxContext upscale = MakeUpscale(api);
  auto framegen = FfxCreateFramegen(api, device_.get(), 0, {128, 96}, {128, 96}, 14);
  ASSERT_TRUE(framegen.ok());
  // The result is an optional, so a query that fails shows up as no value and carries no error
  // text.
  auto upscale_memory = FfxGpuMemory(api, upscale, ZV_FFX_DESC_UPSCALE_GPU_MEMORY);
  ASSERT_TRUE(upscale_memory.has_value());
  // 128 * 96 * 4 = 49152 bytes, which is the output size at four bytes per pixel.
  EXPECT_EQ(upscale_memory->total_bytes, 128u * 96u * 4u);  // the history it allocated
  auto framegen_memory = FfxGpuMemory(api, *framegen, ZV_FFX_DESC_FRAMEGEN_GPU_MEMORY);
  ASSERT_TRUE(framegen_memory.has_value());
  EXPECT_EQ(framegen_memory->total_bytes, 1048576u);
  EXPECT_EQ(framegen_memory->aliasable_bytes, 4096u);
  // A query the context does not answer.
  EXPECT_FALSE(FfxGpuMemory(api, upscale, ZV_FFX_DESC_FRAMEGEN_GPU_MEMORY).has_value());
  FfxDestroy(api, upscale);
  ZvFfxContext f = *framegen;
  FfxDestroy(api, f);
}

TEST_F(FfxCallsTest, UpscaleDispatchRecordsOnTheEncoderWithEveryField) {
  std::vector<std::string> errors;
  gpu::DeviceOptions options;
  options.hooks.on_uncaptured_error = [&errors](WGPUErrorType, std::string_view message) {
    errors.emplace_back(message);
  };
  // Replaces the fixture's device so that Dawn's errors land in the vector. It has to happen
  // before the context and the textures are made, since they belong to the device they came from.
  device_ = MakeDevice(std::move(options));
  const FfxApi& api = Load();
  ZvFfxContext context = MakeUpscale(api);
  gpu::TextureHandle color = MakeTexture(WGPUTextureFormat_RGBA8Unorm,
                                         WGPUTextureUsage_TextureBinding, 64, 64);
  // Sampled depth is typeless (37), so it is not described as a depth target.
  gpu::TextureHandle depth = MakeTexture(WGPUTextureFormat_Depth32Float,
                                         WGPUTextureUsage_TextureBinding, 64, 64);
  gpu::TextureHandle motion = MakeTexture(WGPUTextureFormat_RG16Float,
                                          WGPUTextureUsage_TextureBinding, 64, 64);
  gpu::TextureHandle output = MakeTexture(
      WGPUTextureFormat_RGBA8Unorm,
      WGPUTextureUsage_StorageBinding | WGPUTextureUsage_CopySrc, 128, 96);
  gpu::CommandEncoderHandle encoder(wgpuDeviceCreateCommandEncoder(device_.get(), nullptr));
  // Drops the lines logged while the context was made, so that the check below sees the dispatch
  // alone.
  Calls();

  // Nearly every scalar gets a non-zero value, and neighbours mostly differ, so a field that is
  // lost or swapped changes the logged line.
  ZvFfxDispatchUpscaleDesc desc{};
  desc.color = FfxResource(color.get(), ZV_FFX_RESOURCE_STATE_COMPUTE_READ);
  desc.depth = FfxResource(depth.get(), ZV_FFX_RESOURCE_STATE_COMPUTE_READ);
  desc.motion_vectors = FfxResource(motion.get(), ZV_FFX_RESOURCE_STATE_COMPUTE_READ);
  desc.output = FfxResource(output.get(), ZV_FFX_RESOURCE_STATE_UNORDERED_ACCESS);
  desc.jitter_offset = {0.5f, -0.25f};
  desc.motion_vector_scale = {64, 64};
  desc.render_size = {64, 64};
  desc.upscale_size = {128, 96};
  desc.enable_sharpening = true;
  desc.sharpness = 0.5f;
  desc.frame_time_delta_ms = 16.5f;
  desc.pre_exposure = 1;
  desc.reset = true;
  desc.camera_near = 0.1f;
  desc.camera_far = 1000;
  desc.camera_fov_angle_vertical = 1;
  desc.view_space_to_meters_factor = 1;
  desc.flags = 4;
  const zb::Status done =
      FfxDispatchUpscale(api, context, {device_.get(), encoder.get()}, desc);
  ASSERT_TRUE(done.ok()) << done.error().Text();
  // ElementsAre also fixes the number of lines, so an extra API call would fail the test.
  // Exposure, reactive and transparency are left zero and must arrive as none, not as an error.
  EXPECT_THAT(Calls(),
              ElementsAre("ffxDispatch desc=0x10001",
                          "upscale dispatch list=given render=64x64 upscale=128x96"
                          " jitter=0.5,-0.25 mv_scale=64,64 sharpen=1,0.5 frame_ms=16.5"
                          " pre_exposure=1 reset=1 camera=0.1,1000,1,1 flags=4"
                          " color=10/64x64/0/12 depth=37/64x64/0/12 motion=18/64x64/0/12"
                          " exposure=none reactive=none transparency=none"
                          " output=10/128x96/2/2"));
  // What the stand-in recorded passes the Null device's validation.
  gpu::CommandBufferHandle commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
  gpu::QueueHandle queue(wgpuDeviceGetQueue(device_.get()));
  const WGPUCommandBuffer submitted[] = {commands.get()};
  // Errors in recorded commands may surface only when the encoder is finished or the buffer
  // submitted, so both steps come before the vector is checked.
  wgpuQueueSubmit(queue.get(), 1, submitted);
  EXPECT_TRUE(errors.empty()) << errors.front();
  FfxDestroy(api, context);
}

TEST_F(FfxCallsTest, FrameGenerationPrepareAndConfigure) {
  // Only the exact value \"1\" allows async work; a trailing space or \"yes\" counts as off.
  const struct {
    std::optional<std::string> async;
    const char* allowed;
  } cases[] = {{std::nullopt, "0"}, {"1", "1"}, {"1 ", "0"}, {"yes", "0"}};
  gpu::TextureHandle depth = MakeTexture(WGPUTextureFormat_Depth32Float,
                                         WGPUTextureUsage_TextureBinding, 64, 64);
  gpu::CommandEncoderHandle encoder(wgpuDeviceCreateCommandEncoder(device_.get(), nullptr));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.async.value_or("unset"));
    const FfxApi& api = Load();
    auto made = FfxCreateFramegen(api, device_.get(), 0, {128, 96}, {128, 96}, 14);
    ASSERT_TRUE(made.ok());
    ZvFfxContext context = *made;
    // Discards the create's lines, leaving just the configure and prepare calls for the
    // comparison.
    Calls();
    // Set after loading and creating on purpose: the expected value can be right only if the
    // configure call reads the variable itself.
    SetOrUnset("ZANTREL_FFX_ASYNC", c.async);  // read at each call
    ZvFfxConfigureFramegenDesc configure{};
    configure.enabled = true;
    configure.allow_async_workloads = true;  // the switch decides, not the caller
    configure.generation_rect = {0, 0, 128, 96};
    // Differs from the 42 given to prepare, so a frame number taken from the wrong descriptor
    // would show in the log.
    configure.frame_id = 41;
    ASSERT_TRUE(FfxConfigureFramegen(api, context, configure).ok());
    // Motion vectors, their scale and the frame time stay zero, and the log must show them as
    // none, 0,0 and 0.
    ZvFfxDispatchFramegenPrepareDesc prepare{};
    prepare.frame_id = 42;
    prepare.render_size = {64, 64};
    prepare.camera_near = 0.1f;
    prepare.camera_far = 100000;
    prepare.camera_fov_angle_vertical = 1;
    prepare.view_space_to_meters_factor = 1;
    prepare.depth = FfxResource(depth.get(), ZV_FFX_RESOURCE_STATE_COMPUTE_READ);
    ASSERT_TRUE(
        FfxDispatchFramegenPrepare(api, context, {device_.get(), encoder.get()}, prepare).ok());
    EXPECT_THAT(Calls(),
                ElementsAre("ffxConfigure desc=0x20002",
                            std::string("framegen configure swapchain=none present_callback=none"
                                        " framegen_callback=none enabled=1 async=") +
                                c.allowed +
                                " hudless=none flags=0 only_generated=0 rect=0,0,128,96 frame=41",
                            "ffxDispatch desc=0x2000c",
                            "framegen prepare frame=42 list=given render=64x64 mv_scale=0,0 frame_ms=0"
                            " reset=0"
                            " camera=0.1,100000,1,1 depth=given motion=none"));
    FfxDestroy(api, context);
  }
}

// Messages reach stderr from the provider's own thread, only with ZANTREL_FFX_LOG, cut, repaired
// and trimmed.
TEST_F(FfxCallsTest, MessagesFromTheProvidersThread) {
  // Written as an array of code units because 55296 (0xD800) cannot stand alone in valid text. The
  // callback must turn it into U+FFFD and keep both neighbours.
  std::string surrogate = "[97, 55296, 98]";  // "a", an unpaired high surrogate, "b"
  // The values \"0\" and the empty string both switch printing on, as only existence counts.
  // Trailing blanks, tabs and newlines go and one newline is added. The 5000-character message is
  // cut to 4096, a limit that leaves out the \"[ffx error] \" prefix and the newline.
  const struct {
    std::optional<std::string> log;
    std::string message;
    std::string printed;
  } cases[] = {
      {std::nullopt, R"("quiet")", ""},
      {"0", R"("bad resource  \t\n")", "[ffx error] bad resource\n"},
      {"", surrogate, "[ffx error] a\uFFFDb\n"},
      {"1", "\"" + std::string(5000, 'x') + "\"", "[ffx error] " + std::string(4096, 'x') + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log.value_or("unset"));
    SetOrUnset("ZANTREL_FFX_LOG", c.log);
    const FfxApi& api = Load(R"({"message": )" + c.message + "}");
    ::testing::internal::CaptureStderr();
    // The scripted message is sent during the create, so the capture is wrapped tightly around
    // this one call.
    auto made = FfxCreateUpscale(api, device_.get(), 0, {64, 64}, {64, 64}, std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.printed);
    ASSERT_TRUE(made.ok());
    // The callback is given either way, and called on the provider's thread.
    bool sent = false;
    // Asks for thread names as well, to show that the message did not come from the calling
    // thread.
    for (const std::string& call : Calls(/*threads=*/true)) {
      EXPECT_THAT(call, ::testing::Not(HasSubstr("message=none")));
      if (call.rfind("message ", 0) == 0) {
        sent = true;
        EXPECT_THAT(call, HasSubstr(" thread=ffx-message"));
      }
    }
    // Without this, a row in which no message was sent would pass unnoticed. For the row with the
    // variable unset it shows that the silence comes from the callback and not from the provider.
    EXPECT_TRUE(sent);
    ZvFfxContext context = *made;
    FfxDestroy(api, context);
  }
  // A warning of any other type.
  ::setenv("ZANTREL_FFX_LOG", "1", 1);
  // Type 7 stands for any type other than the error one: the prefix becomes warning, and the
  // message is printed, not dropped.
  const FfxApi& api = Load(R"({"message": "slow", "message_type": 7})");
  ::testing::internal::CaptureStderr();
  auto made = FfxCreateUpscale(api, device_.get(), 0, {64, 64}, {64, 64}, std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[ffx warning] slow\n");
  ASSERT_TRUE(made.ok());
  ZvFfxContext context = *made;
  FfxDestroy(api, context);
}

}  // namespace
}  // namespace zantrel_host

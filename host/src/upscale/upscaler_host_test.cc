// The upscaler registry over the signed stand-ins on the Null back end: the queue for one device
// only, the query per loaded binding, statistics per kind, and what exit writes and releases.
#include "host/src/upscale/upscaler_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/src/upscale/ffx_context.h"
#include "host/src/upscale/standin_call_log.h"
#include "host/src/upscale/upscaler_query.h"
#include "platform/gpu/null_backend_fixture.h"
#include "platform/signature/trust.h"

namespace zantrel_host {
namespace {

using Json = nlohmann::ordered_json;

// Gives each test its own directory, call log and Null back end device. The test builds `host_`
// itself, since the set of loaded bindings is what varies, and does so before calling `Register`
// or `FsrContext`, which use it.
class UpscalerHostTest : public zplatform::gpu::NullBackendTest {
 protected:
  void SetUp() override {
    NullBackendTest::SetUp();
    // A fatal failure in the base set-up returns from that function only, so without this check
    // the code below would run on a half-made fixture.
    if (HasFatalFailure()) return;
    static int counter = 0;
    // The process id keeps parallel test processes apart and the counter keeps tests of one
    // process apart, so no test reads another's call log.
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("upscaler-host-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    ::setenv("ZANTREL_STANDIN_LOG", (dir_ / "calls.log").c_str(), 1);
    device_ = MakeDevice();
  }
  void TearDown() override {
    // The host goes while the variables and the directory still exist, so calls its destructor
    // leads to still run under this test's settings.
    host_.reset();
    for (const char* name : {"ZANTREL_STANDIN_LOG", "ZANTREL_STANDIN_SL", "ZANTREL_STANDIN_FFX",
                             "ZANTREL_STANDIN_XESS"}) {
      ::unsetenv(name);
    }
    std::filesystem::remove_all(dir_);
  }

  // Writes `json` to a file named after the variable, such as ZANTREL_STANDIN_FFX.json, and points
  // the variable at it. The unnamed stream closes at the end of its statement, so the file is
  // complete before a library can read it.
  void Behaviour(const char* variable, const std::string& json) {
    const std::filesystem::path file = dir_ / (std::string(variable) + ".json");
    std::ofstream(file) << json;
    ::setenv(variable, file.c_str(), 1);
  }

  // The behaviour file is set before the load. A failed load marks the test as failed and gives
  // null, which the host takes as a binding that is not there. The streamed error text is
  // evaluated only when the expectation fails, so `error()` is not asked of a good result.
  SharedStreamline LoadSl(const std::string& behaviour = "{}") {
    Behaviour("ZANTREL_STANDIN_SL", behaviour);
    auto sl = Streamline::Init(ZANTREL_TESTKEYS_DIR, zsig::BuiltInTrust());
    EXPECT_TRUE(sl.ok()) << sl.error().Text();
    return sl.ok() ? std::move(sl).value() : nullptr;
  }
  SharedFfx LoadFfxStandin(const std::string& behaviour = "{}") {
    Behaviour("ZANTREL_STANDIN_FFX", behaviour);
    auto ffx = LoadFfx(ZANTREL_TESTKEYS_DIR, zsig::BuiltInTrust());
    EXPECT_TRUE(ffx.ok()) << ffx.error().Text();
    return ffx.ok() ? std::move(ffx).value() : nullptr;
  }
  SharedXess LoadXessStandin() {
    Behaviour("ZANTREL_STANDIN_XESS", "{}");
    auto xess = LoadXess(ZANTREL_TESTKEYS_DIR, zsig::BuiltInTrust());
    EXPECT_TRUE(xess.ok()) << xess.error().Text();
    return xess.ok() ? std::move(xess).value() : nullptr;
  }

  // `seen_` carries the reading position from one call to the next, so a test can call this once
  // and drop the result to leave set-up calls out of what it checks.
  std::vector<std::string> Calls() { return standin::TakeNewCalls(dir_ / "calls.log", seen_); }

  // Registers `backend` under `id` as creation would, for `device_`.
  UpscalerInstance& Register(uint32_t id, UpscalerBackend backend) {
    UpscalerInstance instance;
    instance.backend = std::move(backend);
    // The record's handle gives up a reference when it goes, so one is added for it; `device_`
    // keeps its own.
    wgpuDeviceAddRef(device_.get());
    instance.device.device.reset(device_.get());
    instance.render_size = {32, 32};
    instance.output_size = {64, 64};
    // `emplace` does not replace a record, so each test uses an id once. The returned reference
    // stays valid while further ids are registered.
    return host_->instances().emplace(id, std::move(instance)).first->second;
  }

  // Needs a host made with FidelityFX, whose API it calls. The context is not freed with the
  // record: a test that wants it released calls `Shutdown`. The version set here shows up as "fsr
  // (1.0.0)" in the exit line.
  UpscalerFsr FsrContext() {
    auto context = FfxCreateUpscale(host_->ffx()->api, device_.get(), 0, {32, 32}, {64, 64},
                                    std::nullopt);
    EXPECT_TRUE(context.ok()) << context.error().Text();
    UpscalerFsr fsr;
    fsr.provider_version = "1.0.0";
    fsr.context = context.ok() ? *context : nullptr;
    return fsr;
  }

  std::filesystem::path dir_;
  size_t seen_ = 0;
  zplatform::gpu::Device device_;
  std::shared_ptr<UpscalerHost> host_;
};

TEST_F(UpscalerHostTest, TheQueueBelongsToTheFirstDeviceAndRefusesAnother) {
  // Without Streamline there is no device binding step, so the refusal of `other` comes from the
  // comparison with the queue's own device.
  host_ = std::make_shared<UpscalerHost>(nullptr, LoadFfxStandin(), nullptr);
  zplatform::gpu::Device other = MakeDevice();
  ASSERT_TRUE(host_->Queue(device_.get()).ok());
  ASSERT_NE(host_->queue(), nullptr);
  UpscalerQueue* made = host_->queue();

  const zb::Status refused = host_->Queue(other.get());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "host.upscaler is bound to another device");
  EXPECT_EQ(refused.error().kind, zb::ErrorKind::kUnavailable);
  // `Query` does not fail where `Queue` does: the same message becomes the `reason` of an answer
  // without kinds.
  EXPECT_EQ(host_->Query(other.get()).dump(),
            R"({"available":false,"reason":"host.upscaler is bound to another device"})");
  // The first device keeps its queue; no second queue was made.
  EXPECT_TRUE(host_->Queue(device_.get()).ok());
  EXPECT_EQ(host_->queue(), made);
  EXPECT_EQ(host_->queue()->device(), device_.get());

  // A page that takes a new device drops the queue first; the new device then gets one.
  host_->DropQueue();
  EXPECT_EQ(host_->queue(), nullptr);
  ASSERT_TRUE(host_->Queue(other.get()).ok());
  EXPECT_EQ(host_->queue()->device(), other.get());
}

TEST_F(UpscalerHostTest, AnotherBackEndIsRefusedEvenWhenTheQueueExists) {
  host_ = std::make_shared<UpscalerHost>(nullptr, LoadFfxStandin(), nullptr);
  ASSERT_TRUE(host_->Queue(device_.get()).ok());
  UpscalerQueue* made = host_->queue();
  // Replaced only after the queue was made, so the refusal falls on the very device that owns the
  // queue. That works because `Queue` looks up the back end before it looks at `queue_`. The
  // lambda captures nothing and so converts to the plain function pointer the host stores.
  host_->SetBackendLookupForTesting([](WGPUDevice) { return WGPUBackendType_D3D11; });
  const zb::Status refused = host_->Queue(device_.get());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "host.upscaler needs the dx12 backend");
  EXPECT_EQ(refused.error().kind, zb::ErrorKind::kUnavailable);
  EXPECT_EQ(host_->Query(device_.get()).dump(),
            R"({"available":false,"reason":"host.upscaler needs the dx12 backend"})");
  EXPECT_EQ(host_->queue(), made);
}

TEST_F(UpscalerHostTest, StreamlinesRefusalComesBeforeTheQueuesOwnCheck) {
  // The behaviour file makes slSetD3DDevice fail. `Queue` calls it before creating anything and
  // returns its error, so no queue is left behind for a device that Streamline turned down.
  host_ = std::make_shared<UpscalerHost>(LoadSl(R"({"results": {"slSetD3DDevice": 2}})"), nullptr, nullptr);
  const zb::Status refused = host_->Queue(device_.get());
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().message.starts_with("slSetD3DDevice: ")) << refused.error().message;
  EXPECT_EQ(host_->queue(), nullptr);
}

TEST_F(UpscalerHostTest, WithFidelityFxOnlyTheQueryAnswersFsrAlone) {
  // Version ids go in as decimal numbers and come out as hexadecimal text: 6699 is 0x1a2b, and an
  // id of 0 is listed as "0x0" instead of being left out.
  host_ = std::make_shared<UpscalerHost>(
      nullptr,
      LoadFfxStandin(R"({"versions": {"upscale": [{"id": 6699, "name": "3.1.4"},
                                                  {"id": 0, "name": "old"}]}})"),
      nullptr);
  const Json answer = host_->Query(device_.get());
  // The JSON type keeps insertion order, so comparing the dumped text fixes the order of the keys
  // as well as their values. With no Streamline, `reflex` and `pcl` are null; with no frame
  // generation passed to the host, its FSR entry gives a reason.
  EXPECT_EQ(answer.dump(),
            R"({"available":true,"kinds":{"fsr":{"modes":["dlaa","quality","balanced",)"
            R"("performance","ultra"],"versions":[{"id":"0x1a2b","name":"3.1.4"},)"
            R"({"id":"0x0","name":"old"}]}},"frameGeneration":{"fsr":{"available":false,)"
            R"("reason":"run with --fg hwnd|new|wrap"}},"reflex":null,"pcl":null})");
}

TEST_F(UpscalerHostTest, WithoutProvidersFsrOffersNoModes) {
  // The library loads but lists no upscale provider. The "fsr" entry stays, with both arrays
  // empty, so scripts can tell this from a binding that is not loaded.
  host_ = std::make_shared<UpscalerHost>(
      nullptr, LoadFfxStandin(R"({"versions": {"upscale": []}})"), nullptr);
  const Json answer = host_->Query(device_.get());
  EXPECT_EQ(answer["kinds"]["fsr"].dump(), R"({"modes":[],"versions":[]})");
}

TEST_F(UpscalerHostTest, ADlssRefusalShowsInItsStatusWithoutVersions) {
  // Plug-ins for Reflex and PC latency only.
  host_ = std::make_shared<UpscalerHost>(LoadSl(R"({"features": [3, 4]})"), nullptr, nullptr);
  ::testing::internal::CaptureStderr();
  const Json answer = host_->Query(device_.get());
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_EQ(answer["available"], true) << answer.dump();
  const Json& dlss = answer["kinds"]["dlss"];
  // A loaded binding whose feature is refused keeps its entry with no modes, whereas FSR, whose
  // library is not loaded here, has no entry at all.
  EXPECT_EQ(dlss["modes"], Json::array());
  EXPECT_EQ(dlss["status"].dump(),
            R"({"supported":false,"result":"eErrorFeatureNotSupported","loaded":false})");
  EXPECT_EQ(answer["kinds"]["dlssrr"]["modes"], Json::array());
  EXPECT_FALSE(answer["kinds"].contains("fsr"));
  EXPECT_EQ(answer["frameGeneration"].size(), 1u);
  EXPECT_EQ(answer["frameGeneration"]["dlss-g"]["supported"], false);
  // Reflex is among the listed features, so its status has the version fields that the refused
  // DLSS status above lacks.
  const Json& reflex = answer["reflex"];
  EXPECT_EQ(reflex["status"]["supported"], true);
  EXPECT_EQ(reflex["status"]["loaded"], true);
  EXPECT_TRUE(reflex["status"].contains("version"));
  EXPECT_TRUE(reflex["status"].contains("ngx"));
  EXPECT_TRUE(reflex["lowLatencyAvailable"].is_boolean());
  EXPECT_EQ(answer["pcl"]["supported"], true);
}

TEST_F(UpscalerHostTest, FeatureStatusBeforeAnyDeviceNeedsNoCall) {
  SharedStreamline sl = LoadSl();
  // Discards the calls made by loading, so that the empty list below speaks for `FeatureStatus`
  // alone: before a device is set it answers without entering the library.
  Calls();
  EXPECT_EQ(FeatureStatus(*sl, kSlFeatureDlss).dump(),
            R"({"supported":false,"result":"eErrorDeviceNotCreated","loaded":false})");
  EXPECT_TRUE(Calls().empty());
}

TEST_F(UpscalerHostTest, StatsAnswerPerKindAndRefuseAnUnknownId) {
  host_ = std::make_shared<UpscalerHost>(nullptr, LoadFfxStandin(), LoadXessStandin());
  Register(1, FsrContext());
  auto xess_made = XessCreate(*host_->xess(), device_.get(), 103, 64, 64, 0);
  ASSERT_TRUE(xess_made.ok()) << xess_made.error().Text();
  UpscalerXess xess;
  // Only the context and `init_ms` are filled in; `vram_bytes` stays unset, and the answer then
  // has a null `vramMB` instead of a zero.
  xess.state.context = xess_made->context;
  xess.init_ms = 1.5;
  Register(2, xess);

  auto fsr_stats = host_->Stats(1);
  ASSERT_TRUE(fsr_stats.ok()) << fsr_stats.error().Text();
  std::vector<std::string> keys;
  // Keys are gathered in the order they were added. XeSS has the same list as FSR with `tempMB`
  // and `initMs` put in before `vramMB`.
  for (const auto& [key, value] : fsr_stats->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "evaluates", "renderSize", "outputSize",
                                            "gpuMs", "cpuMs", "vramMB"}));
  EXPECT_TRUE((*fsr_stats)["vramMB"].is_number()) << fsr_stats->dump();

  auto xess_stats = host_->Stats(2);
  ASSERT_TRUE(xess_stats.ok()) << xess_stats.error().Text();
  keys.clear();
  for (const auto& [key, value] : xess_stats->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "evaluates", "renderSize", "outputSize",
                                            "gpuMs", "cpuMs", "tempMB", "initMs", "vramMB"}));
  EXPECT_EQ((*xess_stats)["initMs"], 1.5);
  EXPECT_TRUE((*xess_stats)["vramMB"].is_null());  // XeSS measures none here
  EXPECT_FALSE(xess_stats->contains("fgGpuMs"));

  auto gone = host_->Stats(3);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().message, "stats: upscaler destroyed");
  // Dropping the records would not release the two contexts, so the test shuts the host down
  // itself.
  host_->Shutdown();
}

TEST_F(UpscalerHostTest, GpuSamplesGoToTheirLiveInstanceOnly) {
  host_ = std::make_shared<UpscalerHost>(LoadSl(), nullptr, nullptr);
  Register(4, UpscalerDlss{});
  // Of the four calls only this one has a registered owner. For id 5 the lookup misses, and the
  // size check at the end shows that the miss added no record, as indexing the map with `[]` would
  // have done.
  host_->RecordGpuSample(GpuTiming{QueueOwnerKind::kUpscaler, 4, 1.25});
  host_->RecordGpuSample(GpuTiming{QueueOwnerKind::kUpscaler, 5, 9.0});  // destroyed meanwhile
  host_->RecordGpuSample(GpuTiming{QueueOwnerKind::kFrameGen, 0, 9.0});  // no frame generation
  host_->RecordGpuSample(std::nullopt);
  EXPECT_EQ(host_->instances().at(4).gpu_ms, std::vector<double>{1.25});
  EXPECT_EQ(host_->instances().size(), 1u);
}

TEST_F(UpscalerHostTest, ShutdownWritesEvaluatedInstancesAndReleasesEveryContext) {
  host_ = std::make_shared<UpscalerHost>(LoadSl(), LoadFfxStandin(), LoadXessStandin());
  ASSERT_TRUE(host_->Queue(device_.get()).ok());
  UpscalerInstance& evaluated = Register(1, FsrContext());
  // Four samples make the statistics tell their rules apart: the average is 10 / 4 = 2.5, while
  // the median is 3.0, the upper of the two middle values and not their mean. The 95th percentile
  // is the largest, 4.0.
  evaluated.gpu_ms = {1, 2, 3, 4};
  evaluated.cpu_ms = {0.5};
  evaluated.evaluates = 4;
  const ZvFfxContext fsr_context = std::get<UpscalerFsr>(evaluated.backend).context;
  auto xess_made = XessCreate(*host_->xess(), device_.get(), 103, 64, 64, 0);
  ASSERT_TRUE(xess_made.ok()) << xess_made.error().Text();
  UpscalerXess never_evaluated;
  never_evaluated.state.context = xess_made->context;
  // Registered with no GPU samples: `Shutdown` has to leave out its exit line and still release
  // its context.
  Register(2, never_evaluated);
  // Drops the calls from loading and creation, so the list read later holds only what `Shutdown`
  // caused.
  Calls();

  ::testing::internal::CaptureStderr();
  host_->Shutdown();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[host] upscaler 1: {\"kind\":\"fsr (1.0.0)\",\"evaluates\":4,"
                     "\"renderSize\":[32,32],\"outputSize\":[64,64],\"gpuMs\":{\"samples\":4,"
                     "\"median\":3.0,\"p95\":4.0,\"recent\":3.0,\"avg\":2.5},"
                     "\"cpuMs\":{\"median\":0.5,\"p95\":0.5}}\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("[host] upscaler 2"), std::string::npos) << err;

  // Both contexts are released, each before Streamline shuts down.
  const std::vector<std::string> calls = Calls();
  std::vector<std::string> order;
  for (const std::string& call : calls) {
    for (const char* name : {"ffxDestroyContext", "xessDestroyContext", "slShutdown"}) {
      // A log line is a bare name or a name followed by a space and its arguments. Accepting just
      // these two forms keeps out a longer function name with the same beginning.
      if (call.starts_with(std::string(name) + " ") || call == name) order.push_back(name);
    }
  }
  ASSERT_EQ(order.size(), 3u) << ::testing::PrintToString(calls);
  // Only the last place is checked, because the instances sit in an unordered map and either
  // context may be released first.
  EXPECT_EQ(order.back(), "slShutdown");
  // `Shutdown` walks the records by reference, so the release clears the handle in the registry
  // itself and no stale context stays there.
  EXPECT_EQ(std::get<UpscalerFsr>(host_->instances().at(1).backend).context, nullptr);
  (void)fsr_context;
  // The records stay: the process ends after this.
  EXPECT_EQ(host_->instances().size(), 2u);
}

TEST_F(UpscalerHostTest, UsingTheRegistryWhileItIsInUseEndsTheProcess) {
  host_ = std::make_shared<UpscalerHost>(nullptr, LoadFfxStandin(), nullptr);
  // The statement runs in a child process, so the panic ends that one and the test goes on.
  // `Stats` takes the registry guard itself and finds the flag already set by `outer`; the text is
  // matched against the child's stderr.
  EXPECT_DEATH(
      {
        const UpscalerHost::Guard outer = host_->GuardInstances();
        (void)host_->Stats(1);
      },
      "the upscaler registry used again while in use");
}

TEST(UpscalerUnavailableTest, NoHostIsNotSupported) {
  // A null pointer is how callers see that no vendor library loaded, so this needs neither device
  // nor fixture.
  auto none = UpscalerUnavailable(nullptr);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().kind, zb::ErrorKind::kUnavailable);
  EXPECT_EQ(none.error().message,
            "no upscaler backend (run with --sl and / or --fsr and / or --xess)");
}

}  // namespace
}  // namespace zantrel_host

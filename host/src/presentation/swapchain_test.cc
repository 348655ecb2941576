// The own swapchain on the headless present target over Dawn's Null back end: configuration and
// its errors, present per mode, the frame-latency object, statistics, resize and its repair, and
// the frame-generation and Streamline roads through fakes of their seams. Vblanks are delivered
// by the test; time is a clock the test sets.
#include "host/src/presentation/swapchain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host/src/presentation/swapchain_messages.h"
#include "platform/gpu/null_backend_fixture.h"
#include "platform/present/create_present_target.h"
#include "platform/present/messages.h"
#include "platform/window/fake/fake_event_loop.h"
#include "platform/window/fake/fake_window.h"

namespace zantrel_host::presentation {
namespace {

namespace msg = swapchain_msg;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// One millisecond in the unit of the test clock, which therefore counts nanoseconds; the
// statistics test depends on this, where 18 * kMs has to come out as 18.0 ms.
constexpr int64_t kMs = 1'000'000;

// Time stands still until the test moves it; sleepers (the present monitor's thread) nap briefly
// in real time and return, so they neither spin the clock forward nor hang.
class SteppedClock final : public zplatform::Clock {
 public:
  // The value is atomic because the monitor's thread may read the clock while the test thread
  // moves it.
  int64_t Now() const override { return now_.load(); }
  // Returns after at most one nap of 200 microseconds, whether or not the deadline was reached,
  // and at once when it has already passed. A caller has to read Now() again after this call and
  // must not take the return as proof that the time has come.
  void SleepUntil(int64_t deadline) override {
    if (Now() < deadline) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  void Set(int64_t t) { now_.store(t); }
  void Advance(int64_t d) { now_.fetch_add(d); }

 private:
  // The first reading is 1,000 ms rather than zero, so a time stamp taken at the very start of a
  // test can be told from a zero-initialised one.
  std::atomic<int64_t> now_{1'000 * kMs};
};

// A window that claims to be on X11, for the back-end check (no surface is ever made on it).
class X11LookingWindow final : public zplatform::window::Window {
 public:
  X11LookingWindow() : Window(1, nullptr) {}
  zplatform::window::Size ClientSize() const override { return {640, 480}; }
  zplatform::window::Size OuterSize() const override { return {640, 480}; }
  std::optional<zplatform::window::Point> OuterPosition() const override { return {}; }
  double ScaleFactor() const override { return 1.0; }
  std::optional<zplatform::window::MonitorId> CurrentMonitor() const override { return {}; }
  void SetOuterPosition(zplatform::window::Point) override {}
  void RequestClientSize(zplatform::window::Size) override {}
  bool IsMaximized() const override { return false; }
  void SetMaximized(bool) override {}
  bool IsMinimized() const override { return false; }
  void Minimize() override {}
  zplatform::window::FullscreenKind FullscreenState() const override {
    return zplatform::window::FullscreenKind::kNone;
  }
  bool IsInFront() const override { return true; }
  void SetTitle(std::string_view) override {}
  bool SetCursorGrab(bool) override { return false; }
  void SetCursorVisible(bool) override {}
  bool SetRelativeMotion(bool) override { return false; }
  void RequestRedraw() override {}
  void RequestClose() override {}
  // Gives a non-null display and a non-zero window id, and for this window the composition target
  // reports the kWindow kind, which its test asserts first. The display is just the address of a
  // static int, so nothing may open a connection or make a surface through these handles.
  zplatform::window::NativeHandles Native() const override {
    static int display_stand_in;
    return {&display_stand_in, 42};
  }

 protected:
  zb::Status SetFullscreenImpl(const zplatform::window::Fullscreen&) override { return zb::Ok(); }
};

// Stands in for the frame-generation library: it writes down what the swapchain asks of it and
// hands back an ordinary present target as "its" swapchain. Tests steer it through `fail` and read
// the counters afterwards. The flags for page driving and context size are plain storage, with no
// effect on the fake's other methods.
class FakeFrameGen final : public SwapchainFrameGen {
 public:
  explicit FakeFrameGen(FrameGenVariant variant) : variant_(variant) {}
  FrameGenVariant variant() const override { return variant_; }
  bool page_driven() const override { return page_driven_; }
  void set_page_driven(bool page_driven) override { page_driven_ = page_driven; }
  uint64_t frame_count() const override { return frames_; }
  std::optional<std::pair<uint32_t, uint32_t>> context_size() const override { return context_; }
  void set_context_size(uint32_t w, uint32_t h) override { context_ = std::make_pair(w, h); }
  zb::Result<FrameGenSwapchain> CreateSwapchain(const FrameGenSwapchainRequest& request) override {
    // Both records are made before the failure check, so a refused request leaves an entry too. A
    // test that fails once and then succeeds sees two entries, which is how it can count the
    // attempts.
    proxy_factories.push_back(request.proxy_factory);
    wrapped.push_back(request.wrap != nullptr);
    if (fail) return zb::MakeError(zb::ErrorKind::kUnavailable, *fail);
    // Built from the device and description of the request, so format and size match what the
    // swapchain asked for and its checks of the back buffers have real textures to look at.
    auto target = zpresent::CreatePresentTarget(request.device, request.desc, nullptr, {});
    if (!target.ok()) return std::move(target).error();
    FrameGenSwapchain made;
    made.swapchain = std::move(target).value();
    // The monitor is started on the target just stored in `made`, so the swapchain has to be
    // assigned before this line.
    made.monitor = PresentMonitor::Start(made.swapchain);
    return made;
  }
  // The three calls below are counted and do nothing else. In particular the target handed out
  // earlier is not touched here; it lives as long as its shared owners keep it.
  void ReleaseSwapchain() override { ++releases; }
  void DestroyContext() override { ++destroys; }
  void SkipFrame() override { ++skips; }
  nlohmann::ordered_json StatsJson(bool reset) override { return {{"fake", reset}}; }

  FrameGenVariant variant_;
  bool page_driven_ = false;
  // A fixed count that presenting does not advance, so it cannot be mistaken for the swapchain's
  // own present counter, which starts from zero.
  uint64_t frames_ = 7;
  std::optional<std::pair<uint32_t, uint32_t>> context_;
  // While set, each CreateSwapchain call fails with exactly this text, and the tests compare it
  // unchanged with what Configure or SetFramegen returns. Reset it to let the next request
  // succeed.
  std::optional<std::string> fail;
  std::vector<bool> proxy_factories;
  std::vector<bool> wrapped;
  int releases = 0;
  int destroys = 0;
  int skips = 0;
};

// Stands in for Streamline with four switches: refuse the device, refuse the factory, refuse the
// swapchain proxy, or give a proxy that is a different object. By default everything succeeds and
// the "proxy" is the swapchain itself. The counters go up before the errors are looked at, so they
// count calls made and not calls that worked.
class FakeStreamline final : public SwapchainStreamline {
 public:
  zb::Status SetDevice(WGPUDevice) override {
    ++devices_set;
    if (set_device_error) return zb::MakeError(zb::ErrorKind::kUnavailable, *set_device_error);
    return zb::Ok();
  }
  void ArmReflex() override { ++reflex_armed; }
  zb::Status UpgradeFactory() override {
    ++factory_upgrades;
    if (factory_error) return zb::MakeError(zb::ErrorKind::kUnavailable, *factory_error);
    return zb::Ok();
  }
  zb::Result<std::shared_ptr<zpresent::SwapchainTarget>> UpgradeSwapchain(
      const std::shared_ptr<zpresent::SwapchainTarget>& swapchain) override {
    ++swapchain_upgrades;
    // The error wins over `proxy_same`, so a case that sets both tests the failure.
    if (proxy_error) return zb::MakeError(zb::ErrorKind::kUnavailable, *proxy_error);
    // Handing back the same shared pointer is what the swapchain recognises as "no (same object)";
    // it then presents through its base target as if there were no proxy.
    if (proxy_same) return swapchain;
    // The separate proxy copies just the format and size of the original. It is a second
    // independent target, so presents made through it do not reach the statistics of the base one.
    zpresent::PresentTargetDesc desc;
    desc.format = swapchain->format();
    desc.width = swapchain->width();
    desc.height = swapchain->height();
    auto made = zpresent::CreatePresentTarget(swapchain->device(), desc, nullptr, {});
    if (!made.ok()) return std::move(made).error();
    return std::shared_ptr<zpresent::SwapchainTarget>(std::move(made).value());
  }
  bool SetMarker(PclMarker marker) override {
    // Without a frame token the marker is neither recorded nor reported as set. The numeric value
    // is kept so that the test can compare the order as plain numbers.
    if (token) markers.push_back(static_cast<uint32_t>(marker));
    return token;
  }

  std::optional<std::string> set_device_error;
  std::optional<std::string> factory_error;
  std::optional<std::string> proxy_error;
  bool proxy_same = true;
  bool token = true;
  int devices_set = 0;
  int reflex_armed = 0;
  int factory_upgrades = 0;
  int swapchain_upgrades = 0;
  std::vector<uint32_t> markers;
};

// ---- pure rules ------------------------------------------------------------------------------

TEST(SwapchainRulesTest, PresentModesLatencyAndPresentArguments) {
  EXPECT_EQ(PresentModeFromText("mailbox"), PresentMode::kMailbox);
  EXPECT_EQ(PresentModeFromText("immediate"), PresentMode::kImmediate);
  EXPECT_EQ(PresentModeFromText("fifo"), PresentMode::kFifo);
  // Two texts lead to Fifo, "fifo" and "vsync", while the name given back below is the single
  // capitalised "Fifo"; names and texts are therefore not each other's inverse.
  EXPECT_EQ(PresentModeFromText("vsync"), PresentMode::kFifo);
  EXPECT_EQ(PresentModeName(PresentMode::kFifo), "Fifo");
  EXPECT_EQ(PresentModeName(PresentMode::kMailbox), "Mailbox");
  EXPECT_EQ(PresentModeName(PresentMode::kImmediate), "Immediate");

  struct LatencyCase {
    uint32_t requested, latency;
  };
  // The requested latency is clamped to 1..16: 0 becomes 1, 3 stays as it is and 40 becomes 16.
  for (const LatencyCase& c : std::vector<LatencyCase>{{0, 1}, {1, 1}, {3, 3}, {16, 16}, {40, 16}}) {
    EXPECT_EQ(MaxLatencyFrom(c.requested), c.latency) << c.requested;
  }

  struct ArgsCase {
    PresentMode mode;
    bool tearing;
    PresentArgs args;
  };
  // Each result is the sync interval followed by the flags. Fifo waits for one vblank and leaves
  // the tearing flag out even where tearing is supported. Immediate asks for tearing where it can;
  // without support it ends up with {0, 0}, the same arguments as Mailbox.
  const std::vector<ArgsCase> args = {
      {PresentMode::kFifo, true, {1, 0}},
      {PresentMode::kMailbox, true, {0, 0}},
      {PresentMode::kImmediate, true, {0, zpresent::kPresentAllowTearing}},
      {PresentMode::kImmediate, false, {0, 0}},
  };
  for (const ArgsCase& c : args) {
    EXPECT_EQ(PresentArgsFor(c.mode, c.tearing), c.args) << PresentModeName(c.mode) << c.tearing;
  }
}

// An sRGB format has the same code as its linear partner: RGBA8Unorm and RGBA8UnormSrgb are both
// 28, the two BGRA8 formats both 87. The code alone thus cannot tell which of the two the canvas
// asked for; the textures themselves have to carry that.
TEST(SwapchainRulesTest, TheFormatTable) {
  struct Case {
    WGPUTextureFormat format;
    std::optional<uint32_t> code;
    std::string error;
  };
  const std::vector<Case> cases = {
      {WGPUTextureFormat_RGBA8Unorm, 28, ""},
      {WGPUTextureFormat_RGBA8UnormSrgb, 28, ""},
      {WGPUTextureFormat_BGRA8Unorm, 87, ""},
      {WGPUTextureFormat_BGRA8UnormSrgb, 87, ""},
      {WGPUTextureFormat_RGB10A2Unorm, 24, ""},
      {WGPUTextureFormat_RGBA16Float, 10, ""},
      {WGPUTextureFormat_RGBA8Snorm, std::nullopt,
       "canvas format RGBA8Snorm is not a swapchain format"},
      {WGPUTextureFormat_RGBA32Float, std::nullopt,
       "canvas format RGBA32Float is not a swapchain format"},
  };
  for (const Case& c : cases) {
    const auto code = SwapchainFormatFor(c.format);
    // A case with a code expects success and one without expects the error text, so a row must
    // fill in exactly one of the two.
    if (c.code) {
      ASSERT_TRUE(code.ok()) << code.error().message;
      EXPECT_EQ(code.value(), *c.code);
    } else {
      ASSERT_FALSE(code.ok());
      EXPECT_EQ(code.error().message, c.error);
    }
  }
}

// Pins the rule that decides between keeping the swapchain and rebuilding it: device, format,
// usage and the ordered list of view formats must all be equal and the back buffers must be
// complete. The alpha mode is left out of the comparison.
TEST(SwapchainRulesTest, WhichConfigurationsKeepTheSwapchain) {
  const auto a = WGPUTextureFormat_RGBA8Unorm;
  const auto b = WGPUTextureFormat_RGBA8UnormSrgb;
  const std::vector<WGPUTextureFormat> views = {a, b};
  // Made-up handles that are compared and nothing more. They point at no device, so they must not
  // reach a function that would use them.
  auto* device = reinterpret_cast<WGPUDevice>(0x1000);
  auto* other_device = reinterpret_cast<WGPUDevice>(0x2000);
  // The final 3 is the number of back buffers held, which is the full set. The rows with 0 and 2
  // use an otherwise identical configuration, so the missing buffers alone force the rebuild.
  const ConfiguredIdentity current{device, a, 0x10, views, 3};
  struct Case {
    std::string name;
    WGPUDevice device;
    SwapchainConfig config;
    size_t back_buffers;
    bool keeps;
  };
  const std::vector<Case> cases = {
      {"unchanged", device, {{a, b}, a, 0x10, 0}, 3, true},
      {"only the alpha mode changed", device, {{a, b}, a, 0x10, 1}, 3, true},
      {"another device", other_device, {{a, b}, a, 0x10, 0}, 3, false},
      {"another format", device, {{a, b}, b, 0x10, 0}, 3, false},
      {"another usage", device, {{a, b}, a, 0x14, 0}, 3, false},
      {"view formats in another order", device, {{b, a}, a, 0x10, 0}, 3, false},
      {"one view format fewer", device, {{a}, a, 0x10, 0}, 3, false},
      {"back buffers lost to a failed resize", device, {{a, b}, a, 0x10, 0}, 0, false},
      {"some back buffers lost", device, {{a, b}, a, 0x10, 0}, 2, false},
  };
  for (const Case& c : cases) {
    // The recorded side differs from row to row in its buffer count; every other difference comes
    // in through the requested device and configuration.
    ConfiguredIdentity identity = current;
    identity.back_buffers = c.back_buffers;
    EXPECT_EQ(KeepsConfiguration(identity, c.device, c.config), c.keeps) << c.name;
  }
}

// ---- the swapchain on a device ---------------------------------------------------------------

class OwnSwapchainTest : public zplatform::gpu::NullBackendTest {
 protected:
  void SetUp() override {
    NullBackendTest::SetUp();
    // A failed ASSERT in the base SetUp just returns from that function. Without this check the
    // set-up would go on and make a device on a back end that did not come up.
    if (HasFatalFailure()) return;
    device_ = MakeDevice();
    auto loop = zplatform::window::FakeEventLoop::Create();
    ASSERT_TRUE(loop.ok());
    loop_ = std::move(loop).value();
    zplatform::window::WindowDesc desc;
    desc.client_size = {640, 480};
    auto window = loop_->CreateWindow(desc);
    ASSERT_TRUE(window.ok());
    window_ = std::move(window).value();
    // The null argument means no display clock, so no vblank arrives by itself and the tests
    // decide when one happens through Vblank(). The stepped clock is passed here and again in
    // Make, so the composition and the swapchain read the same time.
    auto composition = zcompose::CompositionTarget::Create(window_, nullptr, &clock_);
    ASSERT_TRUE(composition.ok());
    composition_ = std::move(composition).value();
  }

  std::shared_ptr<OwnSwapchain> Make(PresentMode mode = PresentMode::kFifo, uint32_t latency = 1,
                                     uint32_t width = 640, uint32_t height = 480,
                                     std::shared_ptr<SwapchainStreamline> streamline = nullptr,
                                     std::shared_ptr<SwapchainFrameGen> frame_gen = nullptr) {
    // The swapchain is given a callback into this fixture and a pointer to its clock, so it must
    // not outlive the fixture. The environment is looked up at the time of the call, which means
    // that a test has to fill env_ before the step that reads the variable.
    return OwnSwapchain::New(composition_, mode, latency, width, height, std::move(streamline),
                             std::move(frame_gen), {[this](std::string_view name) { return Env(name); }, &clock_});
  }

  // Keeps an unset variable (nullopt) apart from one that is set but empty. ZANTREL_SL_NOPROXY
  // depends on that difference, since an empty value already counts as set.
  std::optional<std::string> Env(std::string_view name) const {
    const auto found = env_.find(std::string(name));
    if (found == env_.end()) return std::nullopt;
    return found->second;
  }

  static SwapchainConfig Config(WGPUTextureFormat format = WGPUTextureFormat_BGRA8Unorm) {
    SwapchainConfig config;
    config.format = format;
    config.usage = WGPUTextureUsage_RenderAttachment;
    return config;
  }

  // Configures with the default configuration and gives what was printed.
  std::string ConfigureOk(OwnSwapchain& swapchain, const SwapchainConfig& config = Config()) {
    // The capture encloses Configure alone. GoogleTest allows one stderr capture at a time, so a
    // test must not call this helper while a capture of its own is open.
    CaptureStderr();
    const zb::Status status = swapchain.Configure(device_.get(), config);
    std::string printed = GetCapturedStderr();
    EXPECT_TRUE(status.ok()) << status.error().Text();
    return printed;
  }

  // The composition swapchain is always the host's own present target.
  zpresent::PresentTarget& Base(OwnSwapchain& swapchain) {
    // Needs a configured swapchain, since configured() is null otherwise. It looks at `base` and
    // not at `present`, which may be a wrapper or a proxy.
    return dynamic_cast<zpresent::PresentTarget&>(*swapchain.configured()->base);
  }

  // The pump's frame: the frame may start (one latency signal), its start is stamped, it is
  // presented.
  void PumpFrame(OwnSwapchain& swapchain) {
    // Taking the signal is part of the frame: each call uses up one unit of the latency object, so
    // more calls than the latency allows fail here unless a vblank has given a unit back. The
    // ASSERT leaves this helper but not the test that called it.
    ASSERT_TRUE(swapchain.LatencyWaitable()->TryTake()) << "the latency object had no signal";
    swapchain.set_frame_start(clock_.Now());
    // Stands for 2 ms of work between frame start and present. Together with the 16 ms in Vblank
    // it makes the 18 ms that the statistics test expects.
    clock_.Advance(2 * kMs);
    const zb::Status presented = swapchain.Present();
    ASSERT_TRUE(presented.ok()) << presented.error().Text();
  }

  void Vblank(OwnSwapchain& swapchain) {
    // The clock moves before the delivery, so the vblank carries a time later than the presents it
    // shows.
    clock_.Advance(16 * kMs);
    Base(swapchain).DeliverVblank(clock_.Now());
  }

  // Declared first and so destroyed last: the composition target further down holds a pointer to
  // this clock. The same order destroys the composition before the window and the window before
  // its loop and the device, so keep it when adding members.
  SteppedClock clock_;
  std::map<std::string, std::string> env_;
  zplatform::gpu::Device device_;
  std::unique_ptr<zplatform::window::FakeEventLoop> loop_;
  std::shared_ptr<zplatform::window::Window> window_;
  std::shared_ptr<zcompose::CompositionTarget> composition_;
};

TEST_F(OwnSwapchainTest, NothingExistsUntilTheFirstConfiguration) {
  // The 40 asked for here is already clamped when the object is made, before there is anything to
  // configure.
  auto swapchain = Make(PresentMode::kMailbox, 40);
  EXPECT_EQ(swapchain->max_latency(), 16u);
  EXPECT_EQ(swapchain->configured(), nullptr);
  EXPECT_EQ(swapchain->LatencyWaitable(), nullptr);
  EXPECT_EQ(swapchain->GetCurrentTexture().error().message, msg::kNotConfigured);
  EXPECT_EQ(swapchain->Present().error().message, msg::kNotConfigured);
  EXPECT_FALSE(swapchain->presented()) << "a present that found no swapchain did not present";
  // With nothing configured the statistics still give valid JSON, reduced to the one field that
  // says so.
  EXPECT_EQ(swapchain->PresentStatsJson(true).dump(), R"({"available":false})");
  EXPECT_FALSE(swapchain->framegen_flag());
}

TEST_F(OwnSwapchainTest, ConfigureBuildsThreeBackBuffersInTheLayer) {
  auto swapchain = Make(PresentMode::kImmediate, 2);
  const std::string printed = ConfigureOk(*swapchain);
  EXPECT_EQ(printed, msg::SwapchainLine(640, 480, 87, 3, "composition", 2, true, "Immediate") + "\n");
  const SwapchainBuffers* record = swapchain->configured();
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->back_buffers.size(), 3u);
  EXPECT_NE(record->back_buffers[0].get(), record->back_buffers[1].get());
  EXPECT_EQ(record->flags, kFlagFrameLatencyWaitable | kFlagAllowTearing);
  // The layer shows the base target, the same object that receives the latency limit checked next.
  EXPECT_EQ(composition_->swapchain_content(), record->base);
  EXPECT_EQ(record->base->maximum_frame_latency(), 2u);
  auto current = swapchain->GetCurrentTexture();
  ASSERT_TRUE(current.ok());
  // Nothing has been presented yet, so the current texture is the first of the three back buffers.
  EXPECT_EQ(current->texture, record->back_buffers[0].get());
  EXPECT_EQ(current->width, 640u);
  EXPECT_EQ(current->height, 480u);
}

TEST_F(OwnSwapchainTest, SrgbFormatsAndAnEmptyWindow) {
  // A window of 0x0 is configured as 1x1, because a texture cannot have a zero extent. The printed
  // code is 28 for this sRGB format, so the check of the texture's own format is what shows that
  // sRGB was not lost on the way.
  auto swapchain = Make(PresentMode::kFifo, 1, 0, 0);
  const std::string printed = ConfigureOk(*swapchain, Config(WGPUTextureFormat_RGBA8UnormSrgb));
  EXPECT_EQ(printed, msg::SwapchainLine(1, 1, 28, 3, "composition", 1, true, "Fifo") + "\n");
  const SwapchainBuffers* record = swapchain->configured();
  EXPECT_EQ(record->width, 1u);
  EXPECT_EQ(wgpuTextureGetFormat(record->back_buffers[2].get()), WGPUTextureFormat_RGBA8UnormSrgb);
  EXPECT_EQ(wgpuTextureGetWidth(record->back_buffers[2].get()), 1u);
}

TEST_F(OwnSwapchainTest, RefusedConfigurationsLeaveNothingConfigured) {
  struct Case {
    std::string name;
    SwapchainConfig config;
    std::string error;
  };
  SwapchainConfig storage = Config();
  storage.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_StorageBinding;
  const std::vector<Case> cases = {
      {"storage binding", storage, std::string(msg::kStorageBinding)},
      {"not a swapchain format", Config(WGPUTextureFormat_RGBA8Snorm),
       msg::NotSwapchainFormat("RGBA8Snorm")},
  };
  for (const Case& c : cases) {
    // Each case starts from a working configuration, so the null record afterwards shows that it
    // was taken down and not that it had never been there.
    auto swapchain = Make();
    ConfigureOk(*swapchain);
    // A failed reconfiguration drops the old swapchain as well.
    const zb::Status status = swapchain->Configure(device_.get(), c.config);
    ASSERT_FALSE(status.ok()) << c.name;
    EXPECT_EQ(status.error().message, c.error) << c.name;
    EXPECT_EQ(swapchain->configured(), nullptr) << c.name;
    EXPECT_EQ(swapchain->LatencyWaitable(), nullptr) << c.name;
    EXPECT_EQ(swapchain->GetCurrentTexture().error().message, msg::kNotConfigured) << c.name;
  }
}

TEST_F(OwnSwapchainTest, AWindowSurfaceNeedsTheRealBackEnd) {
  auto composition = zcompose::CompositionTarget::Create(std::make_shared<X11LookingWindow>(), nullptr);
  ASSERT_TRUE(composition.ok());
  // Makes sure the window was taken for a real one; otherwise the refusal below could have another
  // cause. The device is on the Null back end, which cannot show on a window surface, so Configure
  // has to stop with the error text.
  ASSERT_EQ((*composition)->swapchain_kind(), zpresent::PresentTargetKind::kWindow);
  auto swapchain = OwnSwapchain::New(*composition, PresentMode::kFifo, 1, 640, 480);
  const zb::Status status = swapchain->Configure(device_.get(), Config());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, msg::kNeedsDx12);
}

TEST_F(OwnSwapchainTest, AnUnchangedConfigurationKeepsTheSwapchain) {
  auto swapchain = Make();
  SwapchainConfig config = Config();
  config.view_formats = {WGPUTextureFormat_BGRA8Unorm, WGPUTextureFormat_BGRA8UnormSrgb};
  ConfigureOk(*swapchain, config);
  // Held here, so that a new target cannot take the old one's address.
  const std::shared_ptr<zpresent::SwapchainTarget> first = swapchain->configured()->base;

  SwapchainConfig premultiplied = config;
  premultiplied.alpha_mode = 1;
  EXPECT_EQ(ConfigureOk(*swapchain, premultiplied), "") << "nothing rebuilt, nothing printed";
  EXPECT_EQ(swapchain->configured()->base, first);

  SwapchainConfig reordered = config;
  // The set of view formats stays the same and just the order changes, yet that is enough for a
  // rebuild.
  std::swap(reordered.view_formats[0], reordered.view_formats[1]);
  EXPECT_NE(ConfigureOk(*swapchain, reordered), "");
  EXPECT_NE(swapchain->configured()->base, first);
  EXPECT_EQ(swapchain->configured()->view_formats, reordered.view_formats);
}

TEST_F(OwnSwapchainTest, EachModeReachesTheScreenAsItShould) {
  struct Case {
    PresentMode mode;
    // The newest present shown after three presents, then after one vblank.
    uint32_t shown_before_vblank;
    uint32_t shown_after_vblank;
  };
  const std::vector<Case> cases = {
      {PresentMode::kFifo, 0, 1},       // the oldest first, one per vblank
      {PresentMode::kMailbox, 0, 3},    // the newest replaces the others
      {PresentMode::kImmediate, 3, 3},  // at once, tearing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(PresentModeName(c.mode)));
    // Latency 3 gives three signals at the start, so the three frames below can be presented
    // without a vblank in between. A smaller value would stop PumpFrame.
    auto swapchain = Make(c.mode, 3);
    ConfigureOk(*swapchain);
    for (int i = 0; i < 3; ++i) PumpFrame(*swapchain);
    EXPECT_EQ(swapchain->present_counter(), 3u);
    // Reading the mark also clears it, so three presents give one true and then false.
    EXPECT_TRUE(swapchain->TakePresented());
    EXPECT_FALSE(swapchain->TakePresented());
    EXPECT_EQ(Base(*swapchain).LastPresentCount().value(), 3u);
    // Presents are numbered from 1, and 0 means that none has been shown. After presents 1, 2 and
    // 3, one vblank takes Fifo to 1 and Mailbox straight to 3, while Immediate was at 3 before it.
    EXPECT_EQ(Base(*swapchain).GetFrameStatistics()->present_count, c.shown_before_vblank);
    Vblank(*swapchain);
    EXPECT_EQ(Base(*swapchain).GetFrameStatistics()->present_count, c.shown_after_vblank);
  }
}

// With latency 2 the object starts with two signals, and the first two frames take both. The first
// vblank shows frame 1 and gives one back, which frame 3 takes at once. The next two vblanks show
// frames 2 and 3 and give back two, so two takes succeed and the third fails.
TEST_F(OwnSwapchainTest, TheLatencyObjectHoldsBackFramesUntilVblanks) {
  auto swapchain = Make(PresentMode::kFifo, 2);
  ConfigureOk(*swapchain);
  zplatform::wait::Waitable* waitable = swapchain->LatencyWaitable();
  ASSERT_NE(waitable, nullptr);
  PumpFrame(*swapchain);
  PumpFrame(*swapchain);
  EXPECT_FALSE(waitable->TryTake()) << "two frames in flight at latency 2";
  Vblank(*swapchain);
  PumpFrame(*swapchain);
  EXPECT_FALSE(waitable->TryTake());
  Vblank(*swapchain);
  Vblank(*swapchain);
  EXPECT_TRUE(waitable->TryTake());
  EXPECT_TRUE(waitable->TryTake());
  EXPECT_FALSE(waitable->TryTake());
}

TEST_F(OwnSwapchainTest, StatisticsReportScanoutsAndResetTheirSeries) {
  auto swapchain = Make(PresentMode::kFifo, 3);
  ConfigureOk(*swapchain);
  // Each frame is shown at the vblank after its present; the next present's record matches it.
  for (int i = 0; i < 4; ++i) {
    PumpFrame(*swapchain);
    Vblank(*swapchain);
  }
  nlohmann::ordered_json stats = swapchain->PresentStatsJson(false);
  std::vector<std::string> keys;
  for (const auto& item : stats.items()) keys.push_back(item.key());
  ASSERT_GE(keys.size(), 3u);
  // Pins the last three keys and their order; ordered_json keeps the order of insertion, so a
  // field added after these would break the check while one added before them would not.
  EXPECT_EQ(std::vector<std::string>(keys.end() - 3, keys.end()),
            (std::vector<std::string>{"frameGeneration", "latency", "tickToScanoutMs"}));
  EXPECT_TRUE(stats["frameGeneration"].is_null());
  // Frames 1..3 were matched (the 4th is shown after the last present); each scanout came 18 ms
  // after its frame start.
  EXPECT_EQ(stats["tickToScanoutMs"].dump(), R"({"median":18.0,"p95":18.0,"p99":18.0,"n":3})");
  EXPECT_EQ(swapchain->scanout_tracker().presents(), 4u);

  // The argument asks for a reset of the series once they have been read. The next read finds them
  // empty: the quantiles are null and n is 0, while the present counter keeps its 4.
  swapchain->PresentStatsJson(true);
  EXPECT_EQ(swapchain->PresentStatsJson(false)["tickToScanoutMs"].dump(),
            R"({"median":null,"p95":null,"p99":null,"n":0})");
  EXPECT_EQ(swapchain->scanout_tracker().presents(), 4u) << "the counters stay";
}

TEST_F(OwnSwapchainTest, ResizeScalesTheLayerAndRebuildsOnRealChanges) {
  auto swapchain = Make();
  ConfigureOk(*swapchain);
  const WGPUTexture first = swapchain->configured()->back_buffers[0].get();

  // The client is 640x480: 3 pixels narrower stays unscaled, 5 pixels narrower is scaled.
  CaptureStderr();
  swapchain->Resize(637, 480);
  EXPECT_EQ(composition_->swapchain_scale(), (zcompose::ScaleTransform{1.0f, 1.0f}));
  // The order is swapchain width and height, then client width and height. The client stays
  // 640x480 throughout, since Resize changes the swapchain and not the window.
  EXPECT_EQ(composition_->last_sizes, (std::array<uint32_t, 4>{637, 480, 640, 480}));
  swapchain->Resize(635, 480);
  // The factor stretches the narrower buffers back over the client, 640 / 635 or about 1.008
  // across; the height matches and keeps 1.
  EXPECT_EQ(composition_->swapchain_scale(), (zcompose::ScaleTransform{640.0f / 635.0f, 1.0f}));
  swapchain->Resize(640, 480);
  EXPECT_EQ(GetCapturedStderr(), msg::Resized(637, 480) + "\n" + msg::Resized(635, 480) + "\n" +
                                     msg::Resized(640, 480) + "\n");

  // The same size again: nothing happens to the buffers.
  const WGPUTexture kept = swapchain->configured()->back_buffers[0].get();
  EXPECT_NE(kept, first);
  swapchain->Resize(640, 480);
  EXPECT_EQ(swapchain->configured()->back_buffers[0].get(), kept);

  // Minimised: the size is stored, the swapchain left alone.
  const uint64_t commits = composition_->commits();
  // From here the stored size and the configured one differ, 0 against 640. The stored one is what
  // a later configuration builds from, so it has to follow the window even while the buffers stay
  // as they are.
  swapchain->Resize(0, 0);
  EXPECT_EQ(swapchain->width(), 0u);
  EXPECT_EQ(swapchain->configured()->width, 640u);
  EXPECT_EQ(swapchain->configured()->back_buffers[0].get(), kept);
  EXPECT_EQ(composition_->commits(), commits);
}

TEST_F(OwnSwapchainTest, AFailedResizeIsRepairedByTheOldSizeOrTheSameConfiguration) {
  auto swapchain = Make();
  ConfigureOk(*swapchain);

  CaptureStderr();
  // The width is above the 8192 limit quoted in the expected message, so the target refuses it.
  // The old back buffers have been given up by then, which is why GetCurrentTexture fails
  // afterwards.
  swapchain->Resize(100'000, 480);
  EXPECT_EQ(GetCapturedStderr(),
            msg::ResizeBuffersFailed(100'000, 480, zpresent::msg::SizeOutOfRange(100'000, 480, 8192)) +
                "\n");
  EXPECT_EQ(swapchain->configured()->width, 640u) << "the record keeps its old size";
  EXPECT_EQ(swapchain->GetCurrentTexture().error().message, msg::kNoBackBuffers);

  // Back to the old size: not a no-op, since the buffers are gone.
  CaptureStderr();
  // The record still says 640x480, so comparing sizes alone would treat this call as nothing to do
  // and leave the swapchain without buffers. The missing buffers have to count as a change.
  swapchain->Resize(640, 480);
  EXPECT_EQ(GetCapturedStderr(), msg::Resized(640, 480) + "\n");
  ASSERT_TRUE(swapchain->GetCurrentTexture().ok());
  EXPECT_EQ(swapchain->configured()->back_buffers.size(), 3u);
  PumpFrame(*swapchain);

  // A failed resize, then the window is minimised: the canvas's same configuration must not keep
  // the swapchain without buffers.
  CaptureStderr();
  swapchain->Resize(100'000, 480);
  // The minimised size is stored without attempting a repair, so the buffers are still missing
  // when the canvas configures again. The configuration is equal to the recorded one in every
  // other respect, and the empty buffer list is what makes it rebuild.
  swapchain->Resize(0, 0);
  GetCapturedStderr();
  EXPECT_EQ(swapchain->GetCurrentTexture().error().message, msg::kNoBackBuffers);
  EXPECT_NE(ConfigureOk(*swapchain), "") << "a rebuild prints its creation line";
  ASSERT_TRUE(swapchain->GetCurrentTexture().ok());
  EXPECT_EQ(swapchain->configured()->width, 1u) << "made at the stored size, 0 counting as 1";
}

// ---- frame generation and Streamline, through fakes of their seams ---------------------------

TEST_F(OwnSwapchainTest, FrameGenerationNeedsItsState) {
  auto swapchain = Make();
  // Without a frame-generation state the request is refused, and the text tells the user which
  // option to run with.
  EXPECT_EQ(swapchain->SetFramegen(true).error().message, msg::kFramegenNeedsFsr);
}

TEST_F(OwnSwapchainTest, FrameGenerationsOwnSwapchainAndTheWayBack) {
  auto fg = std::make_shared<FakeFrameGen>(FrameGenVariant::kNew);
  auto swapchain = Make(PresentMode::kFifo, 1, 640, 480, nullptr, fg);
  EXPECT_TRUE(swapchain->framegen_flag()) << "on from the start when a state is given";

  // The library refuses: the configuration fails, with no fallback on this road.
  fg->fail = "the frame-generation library is missing";
  zb::Status status = swapchain->Configure(device_.get(), Config());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, *fg->fail);
  EXPECT_EQ(swapchain->configured(), nullptr);

  fg->fail.reset();
  EXPECT_EQ(ConfigureOk(*swapchain),
            msg::SwapchainLine(640, 480, 87, 3, msg::KindFrameGen("New"), 1, true, "Fifo") + "\n");
  ASSERT_TRUE(swapchain->configured()->framegen);
  EXPECT_EQ(composition_->swapchain_content(), nullptr) << "frame generation shows its own";
  // Two entries, one for the refused configuration and one for the successful one. Both are false
  // because no Streamline was given, so there is no proxy factory to offer.
  EXPECT_EQ(fg->proxy_factories, (std::vector<bool>{false, false}));

  ASSERT_TRUE(swapchain->Present().ok());
  // A plain Present on this road tells the library once to skip the frame.
  EXPECT_EQ(fg->skips, 1);
  EXPECT_EQ(swapchain->present_counter(), 0u) << "frame generation counts its own presents";
  EXPECT_EQ(swapchain->scanout_tracker().presents(), 1u);
  // The present is counted but not queued for matching with a scanout, so no entry is left
  // waiting.
  EXPECT_EQ(swapchain->scanout_tracker().pending(), 0u);
  // The fake echoes the reset flag, so this shows that `true` was handed on to the
  // frame-generation state. Without frame generation the same field is null.
  EXPECT_EQ(swapchain->PresentStatsJson(true)["frameGeneration"].dump(), R"({"fake":true})");

  // Off between frames: a plain composition swapchain, the frame-generation one released.
  CaptureStderr();
  // The switch takes effect inside the call: the record is replaced by a composition one and the
  // layer gets its content back. The single release also shows that the refused attempt earlier
  // released nothing.
  ASSERT_TRUE(swapchain->SetFramegen(false).ok());
  GetCapturedStderr();
  EXPECT_FALSE(swapchain->configured()->framegen);
  EXPECT_EQ(fg->releases, 1);
  EXPECT_EQ(composition_->swapchain_content(), swapchain->configured()->base);

  // On again, but the library fails: the composition swapchain stays, the error is returned.
  fg->fail = "no frame-generation context";
  CaptureStderr();
  status = swapchain->SetFramegen(true);
  const std::string printed = GetCapturedStderr();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, *fg->fail);
  // rfind with position 0 tests for a prefix, so whatever is printed after this line is left open.
  // Unlike the refusal in Configure above, this failure leaves a working swapchain and clears the
  // flag.
  EXPECT_EQ(printed.rfind(msg::FgSwapchainFailed(*fg->fail) + "\n", 0), 0u) << printed;
  ASSERT_NE(swapchain->configured(), nullptr);
  EXPECT_FALSE(swapchain->configured()->framegen);
  EXPECT_FALSE(swapchain->framegen_flag());
}

TEST_F(OwnSwapchainTest, PageDrivenFrameGenerationStopsWithTheDevice) {
  auto fg = std::make_shared<FakeFrameGen>(FrameGenVariant::kHwnd);
  auto swapchain = Make(PresentMode::kFifo, 1, 640, 480, nullptr, fg);
  ConfigureOk(*swapchain);
  ASSERT_TRUE(swapchain->configured()->framegen);
  fg->set_page_driven(true);
  // Going away with the device also clears the flag while the page drives frame generation, so a
  // later Configure would build a plain swapchain until someone turns it on again.
  swapchain->Unconfigure();
  EXPECT_EQ(swapchain->configured(), nullptr);
  EXPECT_EQ(fg->releases, 1);
  EXPECT_FALSE(swapchain->framegen_flag());

  // Dropping: nothing to do once the flag is clear and nothing is configured.
  swapchain->DropFramegenSwapchain();
  EXPECT_EQ(fg->releases, 1);
  // Nothing is configured at this point, so the call just sets the flag and the Configure after it
  // builds the frame-generation swapchain. Dropping that one releases for the second time.
  ASSERT_TRUE(swapchain->SetFramegen(true).ok());
  ConfigureOk(*swapchain);
  swapchain->DropFramegenSwapchain();
  EXPECT_EQ(swapchain->configured(), nullptr);
  EXPECT_EQ(fg->releases, 2);
  EXPECT_FALSE(swapchain->framegen_flag());
}

TEST_F(OwnSwapchainTest, AFailedWrapFallsBackToTheCompositionSwapchain) {
  // A wrap is built around an existing composition swapchain, so its failure still leaves
  // something to present with and Configure succeeds. The kNew variant has no such base and fails
  // instead.
  auto fg = std::make_shared<FakeFrameGen>(FrameGenVariant::kWrap);
  fg->fail = "cannot wrap";
  auto swapchain = Make(PresentMode::kFifo, 1, 640, 480, nullptr, fg);
  const std::string printed = ConfigureOk(*swapchain);
  EXPECT_EQ(printed, msg::WrapFailed("cannot wrap") + "\n" +
                         msg::SwapchainLine(640, 480, 87, 3, "composition", 1, true, "Fifo") + "\n");
  EXPECT_EQ(fg->wrapped, (std::vector<bool>{true}));
  EXPECT_FALSE(swapchain->configured()->framegen);
  EXPECT_TRUE(swapchain->framegen_flag()) << "the flag stays set";

  // A wrap that works presents through the wrapper while the layer shows the composition one.
  fg->fail.reset();
  // The flag is already set, so the request cannot be judged by the flag alone: it is the record
  // without frame generation that makes this call rebuild and try the wrap again.
  ASSERT_TRUE(swapchain->SetFramegen(true).ok());  // the record is not a frame-generation one yet
  EXPECT_TRUE(swapchain->configured()->framegen);
  EXPECT_NE(swapchain->configured()->present, swapchain->configured()->base);
  EXPECT_EQ(composition_->swapchain_content(), swapchain->configured()->base);
}

TEST_F(OwnSwapchainTest, StreamlineProxiesAndMarkers) {
  struct Case {
    std::string name;
    std::optional<std::string> no_proxy;  // ZANTREL_SL_NOPROXY
    bool same;
    std::optional<std::string> error;
    std::string line;  // "" for none
    bool proxied;
  };
  const std::vector<Case> cases = {
      {"the proxy is the swapchain itself", std::nullopt, true, std::nullopt,
       msg::StreamlineProxy(true), false},
      {"a proxy of its own", std::nullopt, false, std::nullopt, msg::StreamlineProxy(false), true},
      {"the proxy fails", std::nullopt, true, "no proxy here", msg::StreamlineProxyFailed("no proxy here"),
       false},
      {"ZANTREL_SL_NOPROXY set, even empty", "", true, std::nullopt, "", false},
  };
  for (const Case& c : cases) {
    env_.clear();
    if (c.no_proxy) env_[msg::kSlNoProxyEnv] = *c.no_proxy;
    auto streamline = std::make_shared<FakeStreamline>();
    streamline->proxy_same = c.same;
    streamline->proxy_error = c.error;
    auto swapchain = Make(PresentMode::kFifo, 1, 640, 480, streamline);
    const std::string printed = ConfigureOk(*swapchain);
    const std::string created = msg::SwapchainLine(640, 480, 87, 3, "composition", 1, true, "Fifo");
    // The line about the proxy comes before the creation line, and with the variable set there is
    // no proxy line at all. The whole output is compared, so extra text would fail the case.
    EXPECT_EQ(printed, (c.line.empty() ? "" : c.line + "\n") + created + "\n") << c.name;
    EXPECT_EQ(swapchain->configured()->present != swapchain->configured()->base, c.proxied) << c.name;
    // The device is handed over and Reflex is armed once per creation in every row, including the
    // one where the variable turns the proxy off.
    EXPECT_EQ(streamline->devices_set, 1) << c.name;
    EXPECT_EQ(streamline->reflex_armed, 1) << c.name;
  }

  // Markers 3 and 4 before the present, 5 after; none without a frame token.
  auto streamline = std::make_shared<FakeStreamline>();
  auto swapchain = Make(PresentMode::kFifo, 1, 640, 480, streamline);
  ConfigureOk(*swapchain);
  ASSERT_TRUE(swapchain->Present().ok());
  EXPECT_EQ(streamline->markers, (std::vector<uint32_t>{3, 4, 5}));
  streamline->token = false;
  ASSERT_TRUE(swapchain->Present().ok());
  // Still the three markers of the first present: the second one succeeds without a token and adds
  // none.
  EXPECT_EQ(streamline->markers.size(), 3u);

  // A device Streamline refuses fails the creation with Streamline's text.
  streamline->set_device_error = "slSetD3DDevice failed";
  // A new swapchain is needed here. The existing one already has this configuration and would keep
  // it, without asking Streamline about the device again.
  auto refused = Make(PresentMode::kFifo, 1, 640, 480, streamline);
  EXPECT_EQ(refused->Configure(device_.get(), Config()).error().message, "slSetD3DDevice failed");
}

// Exactly "0" turns the proxy factory off; "00", "false" and an empty value leave it on, like an
// unset variable. When the upgrade fails, it was still tried once, but the request goes out with
// the native factory, and the configuration succeeds.
TEST_F(OwnSwapchainTest, TheProxyFactoryForFrameGenerationFollowsItsVariable) {
  struct Case {
    std::optional<std::string> value;  // ZANTREL_SL_FFX_PROXY
    std::optional<std::string> factory_error;
    bool proxy_factory;
    int upgrades;
    std::string line;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, true, 1, ""},
      {"0", std::nullopt, false, 0, ""},
      {"00", std::nullopt, true, 1, ""},
      {"false", std::nullopt, true, 1, ""},
      {"", std::nullopt, true, 1, ""},
      {std::nullopt, "no proxy factory", false, 1, msg::ProxyFactoryFailed("no proxy factory")},
  };
  for (const Case& c : cases) {
    const std::string name = c.value ? "\"" + *c.value + "\"" : "unset";
    env_.clear();
    if (c.value) env_[msg::kSlFfxProxyEnv] = *c.value;
    auto streamline = std::make_shared<FakeStreamline>();
    streamline->factory_error = c.factory_error;
    auto fg = std::make_shared<FakeFrameGen>(FrameGenVariant::kNew);
    auto swapchain = Make(PresentMode::kFifo, 1, 640, 480, streamline, fg);
    const std::string printed = ConfigureOk(*swapchain);
    EXPECT_EQ(fg->proxy_factories, (std::vector<bool>{c.proxy_factory})) << name;
    EXPECT_EQ(streamline->factory_upgrades, c.upgrades) << name;
    // Just the start of the output is compared, because the creation line follows.
    EXPECT_EQ(printed.rfind(c.line, 0), 0u) << name << ": " << printed;
    EXPECT_EQ(streamline->swapchain_upgrades, 0) << name << ": no swapchain proxy with frame generation";
  }
}

}  // namespace
}  // namespace zantrel_host::presentation

// The frame-generation stand-in's swap chain and presenter thread on the Null back end, driven
// through the FidelityFX binding as the host drives it: which presents each real frame gives in
// every variant, the inner target's present count and the latency object, Present waiting on a
// full queue without deadlocking a resize or the wait for presents, and the presenter thread's
// end with its context.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/src/upscale/ffx_context.h"
#include "host/src/upscale/ffx_dispatch.h"
#include "host/src/upscale/ffx_framegen_standin_fixture.h"
#include "host/src/upscale/ffx_query.h"
#include "host/src/upscale/ffx_resource.h"
#include "host/src/upscale/ffx_test_fixture.h"
#include "platform/compose/composition_target.h"
#include "platform/present/headless/headless_output.h"
#include "platform/vendor/present/vendor_present.h"
#include "platform/window/fake/fake_event_loop.h"
#include "platform/window/fake/fake_window.h"

namespace zantrel_host {
namespace {

namespace gpu = zplatform::gpu;
using ::testing::Each;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 32;
constexpr WGPUTextureUsage kTargetUsage = WGPUTextureUsage_RenderAttachment |
                                          WGPUTextureUsage_CopyDst | WGPUTextureUsage_CopySrc;

enum class Variant { kWrap, kNew, kHwnd };

// Threads of this process named `name` now.
int ThreadsNamed(const std::string& name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    count += comm == name;
  }
  return count;
}

class FramegenStandinTest : public FfxFixture {
 protected:
  void SetUp() override {
    FfxFixture::SetUp();
    if (HasFatalFailure()) return;
    gpu::DeviceOptions options;
    options.hooks.on_uncaptured_error = [this](WGPUErrorType, std::string_view message) {
      std::lock_guard lock(errors_mutex_);
      errors_.emplace_back(message);
    };
    device_ = MakeDevice(std::move(options));
    zpresent::PresentTargetDesc desc;
    desc.width = kWidth;
    desc.height = kHeight;
    desc.usage = kTargetUsage;
    auto made = zpresent::PresentTarget::Create(
        device_.get(), desc, std::make_unique<zpresent::HeadlessOutput>(), {});
    ASSERT_TRUE(made.ok()) << made.error().Text();
    target_ = std::move(made).value();
    motion_ = MakeTexture(WGPUTextureFormat_RG16Float, kWidth, kHeight);
    depth_ = MakeTexture(WGPUTextureFormat_Depth32Float, kWidth, kHeight);
  }

  void TearDown() override {
    std::lock_guard lock(errors_mutex_);
    EXPECT_THAT(errors_, IsEmpty());
    FfxFixture::TearDown();
  }

  gpu::TextureHandle MakeTexture(WGPUTextureFormat format, uint32_t width, uint32_t height) {
    WGPUTextureDescriptor desc{};
    desc.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst;
    desc.dimension = WGPUTextureDimension_2D;
    desc.size = {width, height, 1};
    desc.format = format;
    desc.mipLevelCount = 1;
    desc.sampleCount = 1;
    return gpu::TextureHandle(wgpuDeviceCreateTexture(device_.get(), &desc));
  }

  // The swap chain of `variant`; the window's composition for New and Hwnd.
  zb::Result<FfxSwapchain> MakeSwapchain(const FfxApi& api, Variant variant) {
    if (variant == Variant::kWrap) {
      ZvPresentTarget* exported = zvendor::ExportPresentTarget(target_);
      auto made = FfxCreateSwapchainWrap(api, exported, device_.get());
      exported->table->Release(exported);
      return made;
    }
    auto loop = zplatform::window::FakeEventLoop::Create();
    EXPECT_TRUE(loop.ok());
    loop_ = std::move(loop).value();
    zplatform::window::WindowDesc window_desc;
    window_desc.client_size = {kWidth, kHeight};
    auto window = loop_->CreateWindow(window_desc);
    EXPECT_TRUE(window.ok());
    auto composition = zcompose::CompositionTarget::Create(std::move(window).value(), nullptr);
    EXPECT_TRUE(composition.ok());
    composition_ = std::move(composition).value();
    ZvPresentFactory* factory = zvendor::ExportPresentFactory(composition_);
    // Only renderable, as a game's canvas asks: the swap chain adds what its copies need.
    const ZvPresentTargetDesc buffers{kWidth, kHeight, WGPUTextureFormat_BGRA8Unorm,
                                      WGPUTextureUsage_RenderAttachment, 3};
    int window_stand_in = 0;
    zb::Result<FfxSwapchain> made = zb::MakeError(zb::ErrorKind::kInternal, "none");
    if (variant == Variant::kNew) {
      ZvFfxSwapchainDesc desc{};
      desc.buffers = buffers;
      desc.output_window = &window_stand_in;
      desc.windowed = true;
      made = FfxCreateSwapchainNew(api, desc, factory, device_.get());
    } else {
      ZvFfxSwapchainDesc1 desc1{};
      desc1.buffers = buffers;
      desc1.alpha_mode = 3;
      made = FfxCreateSwapchainForWindow(api, &window_stand_in, desc1, factory, device_.get());
    }
    factory->table->Release(factory);
    return made;
  }

  // One real frame as the host makes it: configure with its id, prepare, present.
  void Frame(const FfxApi& api, ZvFfxContext& framegen, FramegenRecorder& recorder,
             FfxSwapchain& swapchain, bool enabled, uint64_t frame_id) {
    ZvFfxConfigureFramegenDesc configure =
        recorder.Configure(swapchain.object.get(), enabled, frame_id);
    ASSERT_TRUE(FfxConfigureFramegen(api, framegen, configure).ok());
    gpu::CommandEncoderHandle encoder(wgpuDeviceCreateCommandEncoder(device_.get(), nullptr));
    ZvFfxDispatchFramegenPrepareDesc prepare{};
    prepare.frame_id = frame_id;
    prepare.render_size = {kWidth, kHeight};
    prepare.motion_vector_scale = {float(kWidth), float(kHeight)};
    prepare.depth = FfxResource(depth_.get(), ZV_FFX_RESOURCE_STATE_COMPUTE_READ);
    prepare.motion_vectors = FfxResource(motion_.get(), ZV_FFX_RESOURCE_STATE_COMPUTE_READ);
    ASSERT_TRUE(
        FfxDispatchFramegenPrepare(api, framegen, {device_.get(), encoder.get()}, prepare).ok());
    WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder.get(), nullptr);
    wgpuQueueSubmit(wgpuDeviceGetQueue(device_.get()), 1, &commands);
    wgpuCommandBufferRelease(commands);
    ASSERT_TRUE(swapchain.swapchain->Present(0, 0).ok());
  }

  std::shared_ptr<zpresent::PresentTarget> target_;
  std::unique_ptr<zplatform::window::FakeEventLoop> loop_;
  std::shared_ptr<zcompose::CompositionTarget> composition_;
  gpu::TextureHandle motion_;
  gpu::TextureHandle depth_;
  std::mutex errors_mutex_;
  std::vector<std::string> errors_;  // guarded by errors_mutex_
};

TEST_F(FramegenStandinTest, EachRealFrameGivesAGeneratedPresentOnlyWithGenerationOn) {
  const struct {
    Variant variant;
    bool enabled;
    const char* name;
  } cases[] = {
      {Variant::kWrap, true, "wrap on"},  {Variant::kNew, true, "new on"},
      {Variant::kHwnd, true, "hwnd on"},  {Variant::kWrap, false, "wrap off"},
      {Variant::kHwnd, false, "hwnd off"},
  };
  constexpr uint64_t kFrames = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FfxApi& api = Load();
    auto swapchain = MakeSwapchain(api, c.variant);
    ASSERT_TRUE(swapchain.ok()) << swapchain.error().Text();
    auto made = FfxCreateFramegen(api, device_.get(), 0, {kWidth, kHeight}, {kWidth, kHeight}, 0);
    ASSERT_TRUE(made.ok()) << made.error().Text();
    ZvFfxContext framegen = *made;
    FramegenRecorder recorder(api, &framegen);
    // Nothing shown yet: one frame may be started, as with the inner target.
    EXPECT_EQ(TakeLatencySignals(*swapchain->swapchain), 1u);
    auto count_before = swapchain->swapchain->LastPresentCount();
    ASSERT_TRUE(count_before.ok());

    for (uint64_t id = 1; id <= kFrames; ++id) {
      Frame(api, framegen, recorder, *swapchain, c.enabled, id);
      if (HasFatalFailure()) return;
    }
    FfxWaitForPresents(api, swapchain->context);

    std::vector<std::pair<bool, uint64_t>> want;
    for (uint64_t id = 1; id <= kFrames; ++id) {
      if (c.enabled) want.emplace_back(true, id);
      want.emplace_back(false, id);
    }
    std::vector<std::pair<bool, uint64_t>> got;
    std::vector<std::string> threads;
    for (const ShownFrame& frame : recorder.shown()) {
      got.emplace_back(frame.generated, frame.frame_id);
      threads.push_back(frame.thread);
    }
    EXPECT_THAT(got, ElementsAreArray(want));
    EXPECT_THAT(threads, Each(std::string("ffx-present")));
    EXPECT_THAT(recorder.dispatch_threads(),
                ElementsAreArray(std::vector<std::string>(c.enabled ? kFrames : 0, "ffx-present")));
    // The count and the statistics are the inner target's: every present, generated or real.
    auto count = swapchain->swapchain->LastPresentCount();
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(*count - *count_before, want.size());
    // The latency object gains one per real frame shown.
    EXPECT_EQ(TakeLatencySignals(*swapchain->swapchain), kFrames);

    FfxDestroy(api, framegen);
    FfxDestroy(api, swapchain->context);
  }
}

// The game thread fills the queue while the presenter thread is held in a present callback; its
// Present waits, then a resize and the wait for presents follow once the callback lets go.
TEST_F(FramegenStandinTest, PresentWaitsOnAFullQueueWithoutDeadlockingResizeOrWaitForPresents) {
  const FfxApi& api = Load();
  auto swapchain = MakeSwapchain(api, Variant::kWrap);
  ASSERT_TRUE(swapchain.ok()) << swapchain.error().Text();
  auto made = FfxCreateFramegen(api, device_.get(), 0, {kWidth, kHeight}, {kWidth, kHeight}, 0);
  ASSERT_TRUE(made.ok());
  ZvFfxContext framegen = *made;
  FramegenRecorder recorder(api, &framegen);

  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;
  recorder.set_on_show([&](const ZvFfxPresentCallbackDesc&) {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
  });

  // Three buffers: two frames queued at most, so the fourth Present must wait.
  constexpr int kFrames = 5;
  std::atomic<int> presented{0};
  std::atomic<bool> resized{false};
  std::jthread game([&] {
    for (int id = 1; id <= kFrames; ++id) {
      Frame(api, framegen, recorder, *swapchain, /*enabled=*/true, id);
      ++presented;
    }
    EXPECT_TRUE(swapchain->swapchain->ResizeBuffers(3, kWidth / 2, kHeight).ok());
    resized = true;
    FfxWaitForPresents(api, swapchain->context);
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return entered; });
    // The first frame is still being shown: at most two Presents can have returned.
    EXPECT_LE(presented.load(), 2);
    EXPECT_FALSE(resized.load());
    open = true;
  }
  changed.notify_all();
  game.join();

  const std::vector<ShownFrame> shown = recorder.shown();
  ASSERT_EQ(shown.size(), 2u * kFrames);
  // What was queued before the resize went out at the old size.
  for (const ShownFrame& frame : shown) EXPECT_EQ(frame.width, kWidth);
  EXPECT_EQ(swapchain->swapchain->width(), kWidth / 2);
  EXPECT_EQ(target_->width(), kWidth / 2);
  auto buffer = swapchain->swapchain->GetBuffer(swapchain->swapchain->CurrentBackBufferIndex());
  ASSERT_TRUE(buffer.ok());
  EXPECT_EQ(wgpuTextureGetWidth(buffer->get()), kWidth / 2);

  // Frames after the resize are shown at the new size.
  Frame(api, framegen, recorder, *swapchain, /*enabled=*/false, kFrames + 1);
  FfxWaitForPresents(api, swapchain->context);
  EXPECT_EQ(recorder.shown().back().width, kWidth / 2);

  FfxDestroy(api, framegen);
  FfxDestroy(api, swapchain->context);
}

TEST_F(FramegenStandinTest, DestroyingTheSwapchainContextShowsWhatIsQueuedAndJoinsItsThread) {
  const FfxApi& api = Load();
  const int before = ThreadsNamed("ffx-present");
  auto swapchain = MakeSwapchain(api, Variant::kNew);
  ASSERT_TRUE(swapchain.ok()) << swapchain.error().Text();
  EXPECT_EQ(ThreadsNamed("ffx-present"), before + 1);
  auto made = FfxCreateFramegen(api, device_.get(), 0, {kWidth, kHeight}, {kWidth, kHeight}, 0);
  ASSERT_TRUE(made.ok());
  ZvFfxContext framegen = *made;
  FramegenRecorder recorder(api, &framegen);
  Frame(api, framegen, recorder, *swapchain, /*enabled=*/false, 1);
  Frame(api, framegen, recorder, *swapchain, /*enabled=*/false, 2);

  // No wait for presents first: the destroy still shows both frames before the thread ends.
  FfxDestroy(api, swapchain->context);
  EXPECT_EQ(ThreadsNamed("ffx-present"), before);
  EXPECT_EQ(recorder.shown().size(), 2u);
  auto failed = swapchain->swapchain->Present(0, 0);
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().message, ::testing::HasSubstr("context was destroyed"));
  FfxDestroy(api, framegen);
}

TEST_F(FramegenStandinTest, GpuMemoryAnswersTheBytesTheContextAllocated) {
  const FfxApi& api = Load();
  auto swapchain = MakeSwapchain(api, Variant::kWrap);
  ASSERT_TRUE(swapchain.ok()) << swapchain.error().Text();
  auto made = FfxCreateFramegen(api, device_.get(), 0, {kWidth, kHeight}, {kWidth, kHeight}, 0);
  ASSERT_TRUE(made.ok());
  ZvFfxContext framegen = *made;
  FramegenRecorder recorder(api, &framegen);
  auto memory = FfxGpuMemory(api, framegen, ZV_FFX_DESC_FRAMEGEN_GPU_MEMORY);
  ASSERT_TRUE(memory.has_value());
  EXPECT_EQ(memory->total_bytes, 0u);

  // A prepare keeps the motion (two 32-bit floats a texel); a generation keeps the real frame.
  Frame(api, framegen, recorder, *swapchain, /*enabled=*/true, 1);
  FfxWaitForPresents(api, swapchain->context);
  memory = FfxGpuMemory(api, framegen, ZV_FFX_DESC_FRAMEGEN_GPU_MEMORY);
  ASSERT_TRUE(memory.has_value());
  EXPECT_EQ(memory->total_bytes, uint64_t{kWidth} * kHeight * (8 + 4));
  EXPECT_EQ(memory->aliasable_bytes, 0u);

  FfxDestroy(api, framegen);
  FfxDestroy(api, swapchain->context);
}

}  // namespace
}  // namespace zantrel_host

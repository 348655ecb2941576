// The upscalers' command ring on the Null back end: which call reports which timing, with the
// slots' timestamps given by the test; and the ring's real recording (timestamps, resolve, copy,
// map) validated by the library.
#include "host/src/upscale/upscaler_queue.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/gpu/null_backend_fixture.h"

namespace zantrel_host {
namespace {

// Checks the ring without a real GPU: first the tick arithmetic and the accepted back ends as
// plain tables, then turns of the ring on the Null back end. The fixture makes a device and a
// queue, gives the queue fixed spans per slot in place of real ticks, and sends calls through one
// helper whose step can be made to fail. Since the eight slots are taken in turn, what became of
// call n shows in the answer to call n + 8. The last test uses a device and ring of its own, so
// that the real timestamp path is recorded.
TEST(TimestampSpanMsTest, TicksBecomeMillisecondsOnlyWhenEndIsAfterBegin) {
  struct Case {
    uint64_t begin;
    uint64_t end;
    double frequency;
    std::optional<double> ms;
  };
  // 25000 ticks at 10 MHz are 2.5 ms. Near 2^60 neighbouring doubles are 256 apart, so a span of 3
  // ticks would be lost if each end were converted before subtracting.
  const Case cases[] = {
      {1000, 26000, 10'000'000.0, 2.5},
      {0, 1, 1e9, 1e-6},
      // Far apart: the difference is taken in whole ticks before it becomes a double.
      {(1ull << 60), (1ull << 60) + 3, 1e9, 3e-6},
      {5, 5, 1e9, std::nullopt},
      {6, 5, 1e9, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimestampSpanMs(c.begin, c.end, c.frequency), c.ms)
        << c.begin << " .. " << c.end << " at " << c.frequency;
  }
}

TEST(UpscalerBackendAcceptedTest, OnlyVulkanAndNullCarryTheUpscalers) {
  const std::pair<WGPUBackendType, bool> cases[] = {
      {WGPUBackendType_Vulkan, true},    {WGPUBackendType_Null, true},
      {WGPUBackendType_D3D12, false},    {WGPUBackendType_D3D11, false},
      {WGPUBackendType_Metal, false},    {WGPUBackendType_OpenGL, false},
      {WGPUBackendType_OpenGLES, false}, {WGPUBackendType_WebGPU, false},
      {WGPUBackendType_Undefined, false},
  };
  for (const auto& [backend, accepted] : cases) {
    EXPECT_EQ(UpscalerBackendAccepted(backend), accepted) << static_cast<int>(backend);
  }
}

class UpscalerQueueTest : public zplatform::gpu::NullBackendTest {
 protected:
  void SetUp() override {
    NullBackendTest::SetUp();
    // A fatal failure in the base class leaves only the base SetUp, so it has to be looked for
    // here before a device is made.
    if (HasFatalFailure()) return;
    zplatform::gpu::DeviceOptions options;
    options.hooks.on_uncaptured_error = [this](WGPUErrorType, std::string_view message) {
      uncaptured_.emplace_back(message);
    };
    device_ = MakeDevice(std::move(options));
    auto queue = UpscalerQueue::Create(device_.get());
    ASSERT_TRUE(queue.ok()) << queue.error().Text();
    queue_.emplace(std::move(queue).value());
    // Slot s's call takes (s + 1) ms unless the test says otherwise.
    queue_->SetTickSourceForTesting([this](size_t slot) -> std::optional<SlotTicks> {
      // Looked up each time the ring asks, so an entry that a test adds after SetUp still counts.
      const auto given = ticks_.find(slot);
      if (given != ticks_.end()) return given->second;
      // Slot 0 spans 1,000,000 ticks, 1 ms at a billion ticks per second; slot 1 gives 2 ms, and
      // so on up to 8 ms for slot 7.
      return SlotTicks{1000, 1000 + (slot + 1) * 1'000'000};
    });
  }

  // Makes one call that keeps no textures alive and records nothing of its own. With `fail` the
  // step returns an error, which Run hands back as its answer; otherwise the answer is the timing
  // of the slot's previous call, if any.
  zb::Result<std::optional<GpuTiming>> Call(QueueOwnerKind kind, uint32_t id,
                                            bool fail = false) {
    return queue_->Run(kind, id, {}, [fail](const ZvCommandList& list) -> zb::Status {
      EXPECT_NE(list.encoder, nullptr);
      if (fail) return zb::MakeError(zb::ErrorKind::kInternal, "ffxDispatch(upscale): boom");
      return zb::Ok();
    });
  }

  zplatform::gpu::Device device_;
  // Declared after the device, so it is destroyed first and the ring can wait for its work while
  // the fixture still holds the device. It is optional because a queue can only come from Create,
  // which needs the device made in SetUp.
  std::optional<UpscalerQueue> queue_;
  std::map<size_t, SlotTicks> ticks_;
  std::vector<std::string> uncaptured_;
};

TEST_F(UpscalerQueueTest, TheNinthCallReportsTheFirstCallsTimeKindAndId) {
  // The first owner differs from the later ones in both kind and id, so an answer built from the
  // current call instead of the slot's earlier one would show.
  ASSERT_TRUE(Call(QueueOwnerKind::kFrameGen, 0).ok());
  for (uint32_t id = 2; id <= 8; ++id) {
    auto answer = Call(QueueOwnerKind::kUpscaler, id);
    ASSERT_TRUE(answer.ok()) << answer.error().Text();
    EXPECT_FALSE(answer->has_value()) << "call " << id;
  }
  auto ninth = Call(QueueOwnerKind::kUpscaler, 9);
  ASSERT_TRUE(ninth.ok());
  ASSERT_TRUE(ninth->has_value());
  EXPECT_EQ((*ninth)->owner_kind, QueueOwnerKind::kFrameGen);
  EXPECT_EQ((*ninth)->owner_id, 0u);
  EXPECT_EQ((*ninth)->gpu_ms, 1.0);
  // The tenth call takes slot 1, last used by id 2, whose span is 2 ms.
  auto tenth = Call(QueueOwnerKind::kUpscaler, 10);
  ASSERT_TRUE(tenth.ok() && tenth->has_value());
  EXPECT_EQ((*tenth)->owner_kind, QueueOwnerKind::kUpscaler);
  EXPECT_EQ((*tenth)->owner_id, 2u);
  EXPECT_EQ((*tenth)->gpu_ms, 2.0);
  // Ten calls leave the ring at 10 mod 8 = 2, while the signal value goes on counting submissions
  // and does not wrap with the slots.
  EXPECT_EQ(queue_->next_slot(), 2u);
  EXPECT_EQ(queue_->last_signal(), 10u);
  EXPECT_TRUE(uncaptured_.empty()) << uncaptured_.front();
}

TEST_F(UpscalerQueueTest, AFailedStepIsReportedAndLeavesNoTimingForTheSlotsNextCall) {
  auto failed = Call(QueueOwnerKind::kUpscaler, 1, /*fail=*/true);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "ffxDispatch(upscale): boom");
  // The failed call was still submitted: the ring moved on.
  EXPECT_EQ(queue_->next_slot(), 1u);
  EXPECT_EQ(queue_->last_signal(), 1u);
  // Seven calls take slots 1 to 7, so the ninth comes back to slot 0, where the failed call was.
  for (uint32_t id = 2; id <= 8; ++id) ASSERT_TRUE(Call(QueueOwnerKind::kUpscaler, id).ok());
  auto ninth = Call(QueueOwnerKind::kUpscaler, 9);
  ASSERT_TRUE(ninth.ok());
  // The test's tick source would still give slot 0 a valid 1 ms, so an empty answer shows that the
  // failed call was marked as not timed.
  EXPECT_FALSE(ninth->has_value());
  // The slot's next turn is timed again.
  auto tenth = Call(QueueOwnerKind::kUpscaler, 10);
  ASSERT_TRUE(tenth.ok() && tenth->has_value());
  EXPECT_EQ((*tenth)->owner_id, 2u);
}

TEST_F(UpscalerQueueTest, AnEndThatIsNotAfterItsBeginGivesNoTiming) {
  ticks_[0] = SlotTicks{5000, 5000};
  // Unsigned subtraction would wrap 6000 - 7000 to a huge span, so the order has to be tested
  // before the difference is taken.
  ticks_[1] = SlotTicks{7000, 6000};
  for (uint32_t id = 1; id <= 8; ++id) ASSERT_TRUE(Call(QueueOwnerKind::kUpscaler, id).ok());
  for (uint32_t id = 9; id <= 10; ++id) {
    auto answer = Call(QueueOwnerKind::kUpscaler, id);
    ASSERT_TRUE(answer.ok());
    EXPECT_FALSE(answer->has_value()) << "call " << id;
  }
  // Slot 2 has no entry of its own and keeps its 3 ms, so the two rejected spans do not disturb
  // the slots after them.
  auto eleventh = Call(QueueOwnerKind::kUpscaler, 11);
  ASSERT_TRUE(eleventh.ok() && eleventh->has_value());
  EXPECT_EQ((*eleventh)->owner_id, 3u);
  EXPECT_EQ((*eleventh)->gpu_ms, 3.0);
}

TEST_F(UpscalerQueueTest, AStepWhoseRecordingTheLibraryRefusesFailsAtCloseAndTheRingStays) {
  // A copy from a texture that cannot be copied from makes the encoder invalid: the step
  // itself "succeeds", finishing the encoder does not.
  WGPUTextureDescriptor desc{};
  desc.usage = WGPUTextureUsage_TextureBinding;
  desc.dimension = WGPUTextureDimension_2D;
  desc.size = {4, 4, 1};
  desc.format = WGPUTextureFormat_RGBA8Unorm;
  desc.mipLevelCount = 1;
  desc.sampleCount = 1;
  zplatform::gpu::TextureHandle source(wgpuDeviceCreateTexture(device_.get(), &desc));
  // Only the usage changes between the two textures; size and format match, which leaves the
  // source's missing copy usage as the reason for the refusal.
  desc.usage = WGPUTextureUsage_CopyDst;
  zplatform::gpu::TextureHandle target(wgpuDeviceCreateTexture(device_.get(), &desc));
  auto refused = queue_->Run(QueueOwnerKind::kUpscaler, 1, {}, [&](const ZvCommandList& list) {
    WGPUTexelCopyTextureInfo from{};
    from.texture = source.get();
    from.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyTextureInfo to{};
    to.texture = target.get();
    to.aspect = WGPUTextureAspect_All;
    const WGPUExtent3D size{4, 4, 1};
    wgpuCommandEncoderCopyTextureToTexture(list.encoder, &from, &to, &size);
    return zb::Ok();
  });
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().message.starts_with("command list Close: "))
      << refused.error().message;
  // Unlike a step that returns an error, a command buffer that cannot be finished is not
  // submitted, so neither the slot nor the signal moves.
  EXPECT_EQ(queue_->next_slot(), 0u);
  EXPECT_EQ(queue_->last_signal(), 0u);
  // The refusal must come back through Run's answer alone and not reach the device's hook as well.
  EXPECT_TRUE(uncaptured_.empty()) << uncaptured_.front();
  EXPECT_TRUE(Call(QueueOwnerKind::kUpscaler, 2).ok());
  EXPECT_EQ(queue_->next_slot(), 1u);
}

// With "timestamp-query" the ring records its passes, resolves and copies for real; the Null
// back end executes nothing, so its timestamps are equal and no call is timed, but every
// recording must pass the library's checks through several turns of the ring.
TEST_F(UpscalerQueueTest, RealTimestampsRecordCleanlyThroughSeveralTurns) {
  if (!wgpuAdapterHasFeature(adapter_.get(), WGPUFeatureName_TimestampQuery)) {
    GTEST_SKIP() << "the Null adapter offers no timestamp queries";
  }
  zplatform::gpu::DeviceOptions options;
  options.features = {WGPUFeatureName_TimestampQuery};
  options.hooks.on_uncaptured_error = [this](WGPUErrorType, std::string_view message) {
    uncaptured_.emplace_back(message);
  };
  // The fixture's device was made without asking for the feature, so its ring is not used here.
  // This ring also keeps its default tick source and reads its own mapped buffers.
  zplatform::gpu::Device timed_device = MakeDevice(std::move(options));
  auto made = UpscalerQueue::Create(timed_device.get());
  ASSERT_TRUE(made.ok()) << made.error().Text();
  UpscalerQueue queue = std::move(made).value();
  EXPECT_TRUE(queue.timestamps());
  // Twenty calls are two full turns and half of a third, so each slot is settled and recorded
  // again at least once.
  for (uint32_t id = 1; id <= 20; ++id) {
    auto answer = queue.Run(QueueOwnerKind::kUpscaler, id, {},
                            [](const ZvCommandList&) { return zb::Ok(); });
    ASSERT_TRUE(answer.ok()) << "call " << id << ": " << answer.error().Text();
    EXPECT_FALSE(answer->has_value());
  }
  // Waits for the submissions that no later call has settled, so the check below covers them too.
  queue.WaitIdle();
  EXPECT_TRUE(uncaptured_.empty()) << uncaptured_.front();
}

}  // namespace
}  // namespace zantrel_host

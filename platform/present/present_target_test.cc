// The present target on the Null back end with the headless output: the back buffers, the
// present validation, the frame-latency object across presents and vblanks, and the statistics.
// Vblanks are delivered by the test at instants of a virtual clock, except in the one test of the
// target's own vblank thread.
#include "platform/present/present_target.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/gpu/null_backend_fixture.h"
#include "platform/present/create_present_target.h"
#include "platform/present/headless/headless_output.h"
#include "platform/present/messages.h"

namespace zpresent {
namespace {

using zplatform::gpu::NullBackendTest;

// A valid status is mapped to an empty string, so one comparison checks both that good input is
// accepted and that bad input is refused with the exact message.
TEST(PresentValidationTest, DescriptionsAndPresentArguments) {
  struct DescCase {
    uint32_t count, width, height;
    std::string error;  // empty: valid
  };
  // The limits are probed from both sides: 8192 is the size limit given to ValidateDesc, so a side
  // of 8192 passes and 8193 fails. A count of 2 passes while 1 and 17 are refused, and a zero side
  // is refused as well.
  const std::vector<DescCase> descs = {
      {3, 1, 1, ""},
      {2, 8192, 8192, ""},
      {1, 64, 64, msg::BufferCountOutOfRange(1)},
      {17, 64, 64, msg::BufferCountOutOfRange(17)},
      {3, 0, 64, msg::SizeOutOfRange(0, 64, 8192)},
      {3, 64, 8193, msg::SizeOutOfRange(64, 8193, 8192)},
  };
  for (const DescCase& c : descs) {
    PresentTargetDesc desc;
    desc.buffer_count = c.count;
    desc.width = c.width;
    desc.height = c.height;
    const zb::Status status = ValidateDesc(desc, 8192);
    EXPECT_EQ(status.ok() ? "" : status.error().message, c.error)
        << c.count << " " << c.width << "x" << c.height;
  }

  struct PresentCase {
    uint32_t sync, flags;
    bool tearing_supported;
    std::string error;
  };
  // Sync intervals 0 and 4 pass and 5 is refused. Each refused row breaks a single rule, so the
  // expected message doesn't depend on the order of the checks: tearing without support, for
  // example, is tried with sync 0, which tearing needs anyway.
  const std::vector<PresentCase> presents = {
      {1, 0, false, ""},
      {0, 0, false, ""},
      {4, 0, true, ""},
      {0, kPresentAllowTearing, true, ""},
      {5, 0, true, msg::SyncIntervalOutOfRange(5)},
      {0, kPresentAllowTearing, false, std::string(msg::kTearingUnsupported)},
      {1, kPresentAllowTearing, true, std::string(msg::kTearingNeedsSyncZero)},
      {0, 0x1, true, msg::UnknownPresentFlags(0x1)},
  };
  for (const PresentCase& c : presents) {
    const zb::Status status = ValidatePresent(c.sync, c.flags, c.tearing_supported);
    EXPECT_EQ(status.ok() ? "" : status.error().message, c.error) << c.sync << " " << c.flags;
  }
}

class HeadlessTargetTest : public NullBackendTest {
 protected:
  void SetUp() override {
    NullBackendTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check a
    // device would be requested from a fixture that is not set up.
    if (HasFatalFailure()) return;
    device_ = MakeDevice();
  }

  // ASSERT macros need a function returning void, so a failed creation is recorded with EXPECT and
  // comes back as null. Callers therefore check the pointer before using it.
  std::shared_ptr<PresentTarget> Make(PresentTargetDesc desc = Desc()) {
    // The null first option means no display, so vblanks come only from DeliverVblank. The second
    // makes the target read the fixture's clock, which the tests move by hand.
    auto target = CreatePresentTarget(device_.get(), desc, nullptr, {nullptr, &clock_});
    EXPECT_TRUE(target.ok()) << target.error().Text();
    return target.ok() ? std::move(target).value() : nullptr;
  }

  // Leaves buffer_count at its default, which the tests count on being 3. The view format is the
  // same texel layout without the sRGB encoding, unlike the one the refusal test puts in its
  // place.
  static PresentTargetDesc Desc() {
    PresentTargetDesc desc;
    desc.buffer_label = "back buffer";
    desc.format = WGPUTextureFormat_RGBA8UnormSrgb;
    desc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding;
    desc.view_formats = {WGPUTextureFormat_RGBA8Unorm};
    desc.width = 64;
    desc.height = 32;
    return desc;
  }

  // Takes every pending signal of the frame-latency object and says how many there were.
  static int Drain(PresentTarget& target) {
    // Counting consumes the signals, so a second call right after would give 0.
    int taken = 0;
    while (target.FrameLatencyWaitable().TryTake()) ++taken;
    return taken;
  }

  // Targets hold this clock's address. As a fixture member it outlives the targets, which are
  // locals of the test bodies.
  zplatform::VirtualClock clock_{1'000'000};
  zplatform::gpu::Device device_;
};

TEST_F(HeadlessTargetTest, MakesDistinctBackBuffersOfTheDescription) {
  auto target = Make();
  ASSERT_TRUE(target);
  EXPECT_EQ(target->kind(), HeadlessOutput::kKind);
  EXPECT_TRUE(target->TearingSupported());
  std::vector<WGPUTexture> seen;
  for (uint32_t i = 0; i < 3; ++i) {
    auto buffer = target->GetBuffer(i);
    ASSERT_TRUE(buffer.ok()) << buffer.error().Text();
    EXPECT_EQ(wgpuTextureGetWidth(buffer->get()), 64u);
    EXPECT_EQ(wgpuTextureGetHeight(buffer->get()), 32u);
    EXPECT_EQ(wgpuTextureGetFormat(buffer->get()), WGPUTextureFormat_RGBA8UnormSrgb);
    EXPECT_EQ(wgpuTextureGetUsage(buffer->get()),
              WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding);
    // The raw pointers kept in `seen` are only compared, never used, since each handle drops its
    // reference at the end of its iteration.
    for (WGPUTexture other : seen) EXPECT_NE(other, buffer->get());
    seen.push_back(buffer->get());
  }
  // With three buffers, index 3 is the first one past the end.
  auto missing = target->GetBuffer(3);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, msg::NoBackBuffer(3));
}

TEST_F(HeadlessTargetTest, TheCurrentBufferCyclesWithEveryPresent) {
  auto target = Make();
  ASSERT_TRUE(target);
  std::vector<uint32_t> indices;
  for (int i = 0; i < 5; ++i) {
    // The index is read before each present, so it names the buffer that present will show. Five
    // presents over three buffers read 0, 1, 2, 0, 1 and leave 2 as the next.
    indices.push_back(target->CurrentBackBufferIndex());
    ASSERT_TRUE(target->Present(0, 0).ok());
  }
  EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1, 2, 0, 1}));
  // A refused present does not move it.
  EXPECT_FALSE(target->Present(9, 0).ok());
  EXPECT_EQ(target->CurrentBackBufferIndex(), 2u);
}

TEST_F(HeadlessTargetTest, TheLatencyObjectCountsFramesThatMayStart) {
  // The pump's pattern: take a signal, render, present. `take` is what each take must give.
  struct Action {
    char what;  // 'T' take, 'P' present, 'V' vblank
    // Read only for 'T'; presents and vblanks ignore it.
    bool take = true;
  };
  struct Case {
    std::string name;
    uint32_t latency;
    uint32_t sync;
    uint32_t flags;
    std::vector<Action> actions;
  };
  // In the first case the single initial signal is taken and the present holds it, so the next
  // take fails until a vblank returns it. In the second, two presents are queued and each vblank
  // returns one signal, so the last two vblanks together allow two takes. In the third, one vblank
  // returns both. The closing failed take in each case proves that no extra signal was given.
  const std::vector<Case> cases = {
      {"fifo, latency 1: one frame per vblank",
       1, 1, 0,
       {{'T'}, {'P'}, {'T', false}, {'V'}, {'T'}, {'P'}, {'V'}, {'T'}, {'T', false}}},
      {"fifo, latency 2: two frames ahead, then one per vblank",
       2, 1, 0,
       {{'T'}, {'P'}, {'T'}, {'P'}, {'T', false}, {'V'}, {'T'}, {'P'}, {'T', false}, {'V'},
        {'V'}, {'T'}, {'T'}, {'T', false}}},
      {"mailbox, latency 2: the frames replaced at a vblank all come back",
       2, 0, 0,
       {{'T'}, {'P'}, {'T'}, {'P'}, {'T', false}, {'V'}, {'T'}, {'T'}, {'T', false}}},
      {"immediate with tearing: every present gives its signal back at once",
       1, 0, kPresentAllowTearing,
       {{'T'}, {'P'}, {'T'}, {'P'}, {'T'}, {'P'}, {'T'}, {'T', false}}},
  };
  for (const Case& c : cases) {
    // Each case gets a new target, so signals left over from one case can't reach the next.
    auto target = Make();
    ASSERT_TRUE(target);
    ASSERT_TRUE(target->SetMaximumFrameLatency(c.latency).ok());
    for (size_t i = 0; i < c.actions.size(); ++i) {
      const Action& a = c.actions[i];
      switch (a.what) {
        case 'T':
          EXPECT_EQ(target->FrameLatencyWaitable().TryTake(), a.take) << c.name << " action " << i;
          break;
        case 'P':
          ASSERT_TRUE(target->Present(c.sync, c.flags).ok()) << c.name << " action " << i;
          break;
        case 'V':
          // The clock moves before the delivery, so each vblank has a later instant than the one
          // before.
          clock_.Advance(16'666'667);
          target->DeliverVblank(clock_.Now());
          break;
      }
    }
  }
}

TEST_F(HeadlessTargetTest, LoweringAndRaisingTheLatencyMovesTheCount) {
  auto target = Make();
  ASSERT_TRUE(target);
  EXPECT_EQ(target->maximum_frame_latency(), 1u);
  // Going from 1 to 4 adds three signals and going down to 2 takes two away again: 1 + 3 - 2
  // leaves the 2 that Drain finds.
  ASSERT_TRUE(target->SetMaximumFrameLatency(4).ok());
  ASSERT_TRUE(target->SetMaximumFrameLatency(2).ok());
  EXPECT_EQ(Drain(*target), 2);
  // Refused values change nothing: the latency is still 2 afterwards.
  EXPECT_EQ(target->SetMaximumFrameLatency(0).error().message, msg::LatencyOutOfRange(0));
  EXPECT_EQ(target->SetMaximumFrameLatency(17).error().message, msg::LatencyOutOfRange(17));
  EXPECT_EQ(target->maximum_frame_latency(), 2u);
}

TEST_F(HeadlessTargetTest, StatisticsFollowPresentsAndVblanks) {
  auto target = Make();
  ASSERT_TRUE(target);
  // Two counts are compared from here on: LastPresentCount rises when a present is accepted, while
  // present_count in the frame statistics rises when one is shown.
  EXPECT_EQ(target->LastPresentCount().value(), 0u);
  EXPECT_EQ(target->GetFrameStatistics()->present_count, 0u);

  ASSERT_TRUE(target->Present(1, 0).ok());
  ASSERT_TRUE(target->Present(1, 0).ok());
  EXPECT_EQ(target->LastPresentCount().value(), 2u);
  EXPECT_EQ(target->GetFrameStatistics()->present_count, 0u) << "nothing shown before a vblank";

  // With sync interval 1 each vblank shows one of the two queued presents. After the second vblank
  // the statistics therefore name present 2, refresh 2 and the instant 6,000,000.
  clock_.Set(5'000'000);
  target->DeliverVblank(clock_.Now());
  clock_.Set(6'000'000);
  target->DeliverVblank(clock_.Now());
  const auto stats = target->GetFrameStatistics();
  ASSERT_TRUE(stats.ok());
  EXPECT_EQ(stats->present_count, 2u);
  EXPECT_EQ(stats->present_refresh_count, 2u);
  EXPECT_EQ(stats->sync_qpc_time, 6'000'000);
  EXPECT_EQ(target->RefreshCount(), 2u);

  // A tearing present reaches the screen when it is made, between vblanks.
  clock_.Set(6'500'000);
  ASSERT_TRUE(target->Present(0, kPresentAllowTearing).ok());
  // The present count goes to 3 while the refresh count stays at 2, as no vblank came. The time is
  // the instant of the present itself.
  EXPECT_EQ(target->GetFrameStatistics()->present_count, 3u);
  EXPECT_EQ(target->GetFrameStatistics()->present_refresh_count, 2u);
  EXPECT_EQ(target->GetFrameStatistics()->sync_qpc_time, 6'500'000);
}

TEST_F(HeadlessTargetTest, AFailedResizeLeavesNoBuffersUntilALaterOneSucceeds) {
  auto target = Make();
  ASSERT_TRUE(target);
  // Moves the index off 0, so that its return to 0 after the successful resize below can be seen.
  ASSERT_TRUE(target->Present(0, 0).ok());
  EXPECT_EQ(target->CurrentBackBufferIndex(), 1u);

  // The refused size also costs the target its old buffers: GetBuffer and Present both fail until
  // a resize succeeds.
  const zb::Status failed = target->ResizeBuffers(3, 100'000, 16);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, msg::SizeOutOfRange(100'000, 16, 8192));
  EXPECT_FALSE(target->GetBuffer(0).ok());
  const zb::Status present = target->Present(0, 0);
  ASSERT_FALSE(present.ok());
  EXPECT_EQ(present.error().message, msg::kNoBackBuffers);
  EXPECT_EQ(target->LastPresentCount().value(), 1u) << "a refused present is not counted";

  ASSERT_TRUE(target->ResizeBuffers(3, 128, 96).ok());
  EXPECT_EQ(target->CurrentBackBufferIndex(), 0u);
  auto buffer = target->GetBuffer(2);
  ASSERT_TRUE(buffer.ok());
  EXPECT_EQ(wgpuTextureGetWidth(buffer->get()), 128u);
  EXPECT_EQ(wgpuTextureGetHeight(buffer->get()), 96u);
  EXPECT_EQ(target->width(), 128u);
  EXPECT_TRUE(target->Present(0, 0).ok());
}

TEST_F(HeadlessTargetTest, ABufferTheDeviceRefusesFailsCreation) {
  PresentTargetDesc desc = Desc();
  // A view format of another bit layout is refused by the library's validation.
  desc.view_formats = {WGPUTextureFormat_R32Float};
  auto target = CreatePresentTarget(device_.get(), desc, nullptr, {nullptr, &clock_});
  ASSERT_FALSE(target.ok());
  // rfind with position 0 can match only at the start, so this tests a prefix and leaves the
  // library's own wording after it open.
  EXPECT_EQ(target.error().message.rfind(msg::BackBufferRefused(""), 0), 0u)
      << target.error().message;
}

// A display whose vblanks the test releases one by one. Closing it makes every wait fail at
// once, so that the target's thread can be stopped.
class SteppedDisplay final : public zdisplay::DisplayClock {
 public:
  // Each release lets one wait through, whichever thread gets it. Releases are counted, so one
  // made while nobody waits is kept for the next wait. Closing is checked first and wins over
  // releases still left.
  zb::Status WaitForVblank() override {
    std::unique_lock lock(mutex_);
    ++waiting_;
    // Wakes AwaitWaiter, which sleeps on the same condition variable until `waiting_` is above
    // zero.
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ > 0 || closed_; });
    --waiting_;
    if (closed_) return zb::MakeError(zb::ErrorKind::kUnavailable, "closed");
    --released_;
    return zb::Ok();
  }
  std::optional<double> RefreshHz() const override { return 60.0; }

  // Gives false after a minute instead of hanging the test when no thread ever waits.
  bool AwaitWaiter() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return waiting_ > 0; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    ++released_;
    // Several threads may sleep on this variable with different conditions, so all are woken and
    // each checks its own.
    changed_.notify_all();
  }
  void Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  // Vblanks released and not yet taken by a wait.
  int released_ = 0;
  bool closed_ = false;
};

// Linux gives each thread of the process a directory under /proc/self/task, whose comm file holds
// its name. The kernel keeps at most 15 characters, so a longer `name` would never match.
bool ThreadNamed(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return true;
  }
  return false;
}

TEST_F(HeadlessTargetTest, ItsOwnThreadTakesFramesOffAtTheDisplaysVblanks) {
  auto display = std::make_shared<SteppedDisplay>();
  auto made = CreatePresentTarget(device_.get(), Desc(), nullptr,
                                  {.display = display, .clock = &clock_});
  ASSERT_TRUE(made.ok()) << made.error().Text();
  auto target = std::move(made).value();
  // Nothing else waits on this display yet, so a waiter means the target's thread is running and
  // its name can be looked up.
  ASSERT_TRUE(display->AwaitWaiter());
  EXPECT_TRUE(ThreadNamed(std::string(msg::kVblankThreadName)));

  ASSERT_TRUE(target->FrameLatencyWaitable().TryTake());
  ASSERT_TRUE(target->Present(1, 0).ok());
  EXPECT_FALSE(target->FrameLatencyWaitable().TryTake());
  // Set before the release, so that the thread finds this instant when it handles the vblank; the
  // statistics check below expects it.
  clock_.Set(42'000'000);
  display->Release();
  // The signal arrives once the thread has handled the vblank.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (target->RefreshCount() == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(target->RefreshCount(), 1u);
  EXPECT_TRUE(target->FrameLatencyWaitable().TryTake());
  EXPECT_EQ(target->GetFrameStatistics()->sync_qpc_time, 42'000'000);

  // Waiting for a vblank is the display's wait. The target's thread waits on the same display and
  // may take a vblank first, so they come until the waiter has had one.
  std::atomic<bool> waited{false};
  std::thread waiter([&] {
    EXPECT_TRUE(target->WaitForVblank().ok());
    waited = true;
  });
  const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!waited && std::chrono::steady_clock::now() < bound) {
    display->Release();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Closing must come before the join: if the waiter never got a vblank, its wait now fails and
  // the join can return. It also ends the wait of the target's own thread, so that the target can
  // be destroyed.
  display->Close();
  waiter.join();
  EXPECT_TRUE(waited);
}

TEST_F(HeadlessTargetTest, NoDisplayNoVblankWait) {
  // Make passes no display, so there is nothing to wait on and the call reports an error instead
  // of blocking.
  auto target = Make();
  ASSERT_TRUE(target);
  EXPECT_EQ(target->WaitForVblank().error().message, msg::kNoDisplayClock);
}

}  // namespace
}  // namespace zpresent

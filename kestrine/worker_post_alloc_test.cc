// Posting to the device thread allocates nothing once warm: the routes a frame posts (encoder
// finish, submit, staged write, command-buffer release) move their jobs into reused slots of the
// channel and reused staging buffers. Counts the posting thread's heap allocations through the
// operator new this binary links (base/allocation_count.h), so it stays out of the
// ThreadSanitizer build, whose runtime owns it.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/allocation_count.h"
#include "kestrine/release.h"
#include "kestrine/worker_fake/fake_device.h"
#include "kestrine/worker_handles.h"
#include "kestrine/worker_jobs.h"

namespace kestrine {
namespace {

using testing::FakeDeviceTest;
using testing::Gate;
using zplatform::gpu::CommandEncoderHandle;
using zplatform::gpu::DeviceHandle;

// What one frame hands to the routes, made before the posts are counted.
struct FrameArguments {
  CommandEncoderHandle encoder;
  std::optional<std::string> label;
  std::shared_ptr<CommandBufferCell> cell;
  CommandBufferOrigin origin;
  std::vector<std::shared_ptr<CommandBufferCell>> submitted;
  std::shared_ptr<CommandBufferCell> released;
};

class WorkerPostAllocationTest : public FakeDeviceTest {
 protected:
  // The heap allocations of posting `frames` frames while the device thread is held, so every
  // call posts; the first `writes` frames also write a buffer. Arguments are made beforehand.
  uint64_t PostFrames(int frames, int writes) {
    std::vector<FrameArguments> arguments(frames);
    for (FrameArguments& frame : arguments) {
      frame.encoder = CommandEncoderHandle(fake::NewCommandEncoder());
      frame.label = "frame";
      frame.cell = std::make_shared<CommandBufferCell>();
      frame.origin = CommandBufferOrigin{NewRef(device_), "encoder", std::string("frame")};
      frame.submitted = {frame.cell};
      frame.released = frame.cell;
    }
    Gate gate;
    worker_->Post({gate.Job(), {}});
    fake::ReserveCalls(static_cast<size_t>(frames) * 16);  // the fake's log is not under test
    zb::StartCountingAllocations();
    for (int i = 0; i < frames; ++i) {
      FrameArguments& frame = arguments[i];
      PostEncoderFinish(*worker_, std::move(frame.encoder), std::move(frame.label),
                        std::move(frame.cell), std::move(frame.origin));
      if (i < writes) WriteBuffer(*worker_, queue_, buffer_, 0, bytes_);
      PostSubmit(*worker_, queue_, std::move(frame.submitted));
      DropCommandBuffer(*worker_, std::move(frame.released));
    }
    const uint64_t allocations = zb::StopCountingAllocations();
    gate.Open();
    worker_->Drain();
    return allocations;
  }

  void SetUp() override {
    FakeDeviceTest::SetUp();
    device_ = fake::NewDevice();
    buffer_ = fake::NewBuffer();
  }
  void TearDown() override {
    wgpuBufferRelease(buffer_);
    wgpuDeviceRelease(device_);
    FakeDeviceTest::TearDown();
  }

  WGPUDevice device_ = nullptr;
  WGPUBuffer buffer_ = nullptr;
  std::array<uint8_t, 64> bytes_{};
};

TEST_F(WorkerPostAllocationTest, TheFrameRoutesPostWithoutAllocatingOnceTheChannelIsWarm) {
  // 20 frames of 3 or 4 posts each: deeper than the channel's first slots, and as many staged
  // writes as the pool keeps buffers.
  const uint64_t first = PostFrames(20, 8);
  const uint64_t second = PostFrames(20, 8);
  EXPECT_GT(first, 0u);  // the slots and the staging buffers are made once
  EXPECT_EQ(second, 0u);
  EXPECT_TRUE(script_.uncaptured.empty());
}

}  // namespace
}  // namespace kestrine

// The release routes over the fake WebGPU functions: each reference released exactly once, at
// once when the device thread is idle and behind its queued jobs when it is busy.
#include "kestrine/release.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kestrine/worker_fake/fake_device.h"
#include "kestrine/worker_jobs.h"

namespace kestrine {
namespace {

using testing::FakeDeviceTest;
using testing::Gate;
using zplatform::gpu::BufferHandle;
using zplatform::gpu::CommandBufferHandle;
using zplatform::gpu::CommandEncoderHandle;
using zplatform::gpu::QueueHandle;
using zplatform::gpu::TextureHandle;
using zplatform::gpu::TextureViewHandle;

// The names of the calls on the objects given, in order.
std::vector<std::string> CallsOn(std::initializer_list<const void*> objects) {
  std::vector<std::string> names;
  for (const auto& call : fake::Calls()) {
    // The calls form the outer loop, so names come out in the order the calls were made, whatever
    // the order of the arguments.
    for (const void* object : objects) {
      if (call.object == fake::IdOf(object)) names.push_back(call.name);
    }
  }
  return names;
}

class ReleaseTest : public FakeDeviceTest {};

TEST_F(ReleaseTest, ReleasesRunAtOnceWhenIdle) {
  WGPUBuffer buffer = fake::NewBuffer();
  WGPUCommandEncoder encoder = fake::NewCommandEncoder();
  WGPUTexture texture = fake::NewTexture();
  WGPUTextureView view = fake::NewTextureView();
  DropBuffer(*worker_, BufferHandle(buffer));
  DropCommandEncoder(*worker_, CommandEncoderHandle(encoder));
  DropTextureWithViews(*worker_, TextureHandle(texture), TextureViewHandle(view));
  // The casts give the handles of different types one common type, which the braced list needs.
  for (const void* object : {static_cast<const void*>(buffer), static_cast<const void*>(encoder),
                             static_cast<const void*>(texture), static_cast<const void*>(view)}) {
    EXPECT_EQ(fake::RefsOf(object), 0);
  }
  // Nothing was posted before, so each recorded call must carry this thread's id; one from the
  // device thread would mean a release was queued.
  for (const auto& call : fake::Calls()) EXPECT_EQ(call.thread, std::this_thread::get_id());
  // The texture is passed first, yet its view must be released first.
  EXPECT_EQ(CallsOn({texture, view}),
            (std::vector<std::string>{"TextureViewRelease", "TextureRelease"}));
}

TEST_F(ReleaseTest, ReleasesWhileBusyGoBehindTheQueuedJobs) {
  WGPUBuffer buffer = fake::NewBuffer();
  Gate gate;
  // The gate's job holds the device thread until Open, so what follows is queued and the reference
  // count can be read before any of it runs.
  worker_->Post({gate.Job(), {}});
  const uint8_t bytes[4] = {};
  WriteBuffer(*worker_, queue_, buffer, 0, bytes);
  DropBuffer(*worker_, BufferHandle(buffer));
  DestroyBuffer(*worker_, buffer);  // never after the record's release in a script; here only
                                    // to see the order; the job holds its own reference
  EXPECT_EQ(fake::RefsOf(buffer), 3);  // the record's (now the drop's), the write's, the destroy's
  gate.Open();
  worker_->Drain();
  EXPECT_EQ(fake::RefsOf(buffer), 0);
  std::vector<std::string> names;
  for (const auto& call : fake::Calls()) {
    // The write is matched by name because it is logged as a call on the queue, not on the buffer.
    if (call.object == fake::IdOf(buffer) || call.name == "QueueWriteBuffer") {
      names.push_back(call.name);
      // References are added on this thread while the jobs are being posted; the write, the
      // releases and the destroy must all happen on the device thread.
      if (call.name != "BufferAddRef") {
        EXPECT_NE(call.thread, std::this_thread::get_id());
      }
    }
  }
  // The write and the destroy each add a reference, while the drop takes over the existing one,
  // giving 1 + 2 = 3. Then the write runs and releases (2), the drop releases (1), and the destroy
  // runs and releases (0). The destroy still has a live buffer because of its own reference.
  EXPECT_EQ(names, (std::vector<std::string>{"BufferAddRef", "BufferAddRef", "QueueWriteBuffer",
                                             "BufferRelease", "BufferRelease", "BufferDestroy",
                                             "BufferRelease"}));
}

TEST_F(ReleaseTest, ACommandBufferCollectedBeforeItsFinishIsReleasedAfterIt) {
  Gate gate;
  worker_->Post({gate.Job(), {}});
  // The cell is still empty when the drop is posted below, so the drop has to look into it when it
  // runs, not when it is called.
  auto cell = std::make_shared<CommandBufferCell>();
  PostEncoderFinish(*worker_, fake::NewCommandEncoder(), std::nullopt, cell);
  DropCommandBuffer(*worker_, cell);
  // Leaves the two queued jobs as the only holders of the cell.
  cell.reset();
  gate.Open();
  worker_->Drain();
  const auto finishes = fake::CallsNamed("CommandEncoderFinish");
  const auto releases = fake::CallsNamed("CommandBufferRelease");
  ASSERT_EQ(finishes.size(), 1u);
  ASSERT_EQ(releases.size(), 1u);
  // The fake logs the finished command buffer as the finish's first argument, so this checks that
  // the very buffer produced was released, not just some buffer.
  EXPECT_EQ(releases[0].object, finishes[0].arguments[0]);

  // A cell that never received one releases nothing, at once.
  DropCommandBuffer(*worker_, std::make_shared<CommandBufferCell>());
  // No Drain is needed as the worker is idle; the one release counted is still that of the first
  // part.
  EXPECT_EQ(fake::CallsNamed("CommandBufferRelease").size(), 1u);
}

TEST_F(ReleaseTest, TheQueueIsReleasedOnlyAfterThePostedWritesRan) {
  WGPUQueue queue = fake::NewQueue();
  WGPUBuffer buffer = fake::NewBuffer();
  Gate gate;
  worker_->Post({gate.Job(), {}});
  const uint8_t bytes[4] = {9, 9, 9, 9};
  WriteBuffer(*worker_, queue, buffer, 0, bytes);
  // The opening has to be scheduled beforehand: ReleaseQueue blocks this thread until the posted
  // jobs have run, so an Open placed after it would never be reached.
  gate.OpenAfter(std::chrono::milliseconds(30));
  ReleaseQueue(*worker_, QueueHandle(queue));
  EXPECT_EQ(fake::RefsOf(queue), 0);
  const std::vector<std::string> names = CallsOn({queue});
  // Asks for at least one earlier call on the queue; with the release alone, the check of the last
  // name would prove nothing about order.
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names.back(), "QueueRelease");
  EXPECT_EQ(fake::CallsNamed("QueueRelease").back().thread, std::this_thread::get_id());
  // The bytes arrived, so the write ran while the queue was still alive. The test never drops this
  // buffer, which keeps it readable here.
  EXPECT_EQ(fake::BytesOf(buffer), (std::vector<uint8_t>{9, 9, 9, 9}));
}

TEST_F(ReleaseTest, TheLastWorkerReferenceRunsTheQueuedReleasesBeforeTheThreadEnds) {
  std::vector<WGPUBuffer> buffers;
  Gate gate;
  worker_->Post({gate.Job(), {}});
  for (int i = 0; i < 4; ++i) {
    buffers.push_back(fake::NewBuffer());
    // With the gate closed, all four releases wait in the queue and none has run when the worker
    // is let go.
    DropBuffer(*worker_, BufferHandle(buffers.back()));
  }
  gate.OpenAfter(std::chrono::milliseconds(30));
  // The counts are read straight after this with no Drain, so they can be 0 only if letting go of
  // the worker waited for the queued releases.
  worker_.reset();
  for (WGPUBuffer buffer : buffers) EXPECT_EQ(fake::RefsOf(buffer), 0);
}

TEST_F(ReleaseTest, DestroysFreeEarlyAndLeaveTheRecordItsReference) {
  WGPUTexture texture = fake::NewTexture();
  DestroyTexture(*worker_, texture);
  // The job's own reference takes the count from 1 to 2 and back to 1, which is the record's; the
  // destroy itself releases nothing.
  EXPECT_EQ(fake::RefsOf(texture), 1);
  EXPECT_EQ(fake::CallsNamed("TextureDestroy").size(), 1u);
}

TEST_F(ReleaseTest, CanvasViewsAreReleasedExactlyOnceWhicheverComesFirst) {
  WGPUTexture texture = fake::NewTexture();
  WGPUTextureView before = fake::NewTextureView();
  WGPUTextureView after = fake::NewTextureView();
  WGPUTextureView default_view = fake::NewTextureView();
  CanvasFrameViews frame;
  frame.Add(before);
  frame.Add(after);
  frame.Add(default_view);

  // Collected before the present: released by its record, and out of the present's list.
  ReleaseViewRecord(TextureViewHandle(before), &frame);
  EXPECT_EQ(fake::RefsOf(before), 0);
  // Three views were listed and one was taken out, so the present receives two.
  EXPECT_EQ(frame.size(), 2u);

  SurfaceFrame presented;
  presented.texture = TextureHandle(texture);
  // Ownership of `after` and `default_view` passes to the frame here, and the frame counts as
  // presented from this point, before the posted present has run.
  presented.views = frame.TakeForPresent();
  PostSurfacePresent(*worker_, fake::NewSurface(), std::move(presented));
  worker_->Drain();
  EXPECT_EQ(fake::RefsOf(after), 0);
  EXPECT_EQ(fake::RefsOf(default_view), 0);
  EXPECT_EQ(fake::RefsOf(texture), 0);

  // Collected after the present: nothing more is released.
  ReleaseViewRecord(TextureViewHandle(after), &frame);
  // These handles wrap the same raw pointers again, as the records would still hold them. The
  // presented flag makes both calls give the handles up, so the counts stay at 0.
  ReleaseTextureRecord(*worker_, TextureHandle(texture), TextureViewHandle(default_view), &frame);
  EXPECT_EQ(fake::RefsOf(after), 0);
  EXPECT_EQ(fake::RefsOf(default_view), 0);
  EXPECT_EQ(fake::RefsOf(texture), 0);
}

TEST_F(ReleaseTest, ATextureOfAFrameNeverPresentedReleasesItsDefaultViewAndItself) {
  WGPUTexture texture = fake::NewTexture();
  WGPUTextureView default_view = fake::NewTextureView();
  CanvasFrameViews frame;
  frame.Add(default_view);
  // The frame is not presented, so the default view is first taken off the list and then released
  // together with the texture. The worker is idle, which is why the counts can be checked without
  // a Drain.
  ReleaseTextureRecord(*worker_, TextureHandle(texture), TextureViewHandle(default_view), &frame);
  EXPECT_EQ(fake::RefsOf(default_view), 0);
  EXPECT_EQ(fake::RefsOf(texture), 0);
  EXPECT_EQ(frame.size(), 0u);  // a later present finds nothing of it to release
  EXPECT_TRUE(frame.TakeForPresent().empty());

  // An ordinary texture without a canvas link, with no default view made.
  WGPUTexture plain = fake::NewTexture();
  // With a null frame both canvas branches are skipped, and resetting the empty view does nothing,
  // so only the texture is released.
  ReleaseTextureRecord(*worker_, TextureHandle(plain), TextureViewHandle(), nullptr);
  EXPECT_EQ(fake::RefsOf(plain), 0);
}

}  // namespace
}  // namespace kestrine

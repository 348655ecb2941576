// The posted routes and their jobs over the fake WebGPU functions: what reaches the library, on
// which thread, in which order, and where the jobs' errors go.
#include "kestrine/worker_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kestrine/worker_fake/fake_device.h"
#include "kestrine/messages.h"

namespace kestrine {
namespace {

using namespace std::chrono_literals;
using testing::FakeDeviceTest;
using testing::Gate;

class WorkerJobsTest : public FakeDeviceTest {
 protected:
  // Finishes `encoder` on the device thread; the cell of the new command buffer.
  std::shared_ptr<CommandBufferCell> Finish(WGPUCommandEncoder encoder) {
    auto cell = std::make_shared<CommandBufferCell>();
    // Uses the overload without an origin, so these cells keep their command buffer after a submit
    // and the test keeps its own encoder reference.
    PostEncoderFinish(*worker_, encoder, std::string("cb"), cell);
    return cell;
  }
};

TEST_F(WorkerJobsTest, ASubmitRightAfterFinishSubmitsWhatTheFinishStored) {
  WGPUCommandEncoder encoder = fake::NewCommandEncoder();
  Gate gate;
  // Holds the device thread, so the finish and the submit are both still queued when the submit is
  // posted.
  worker_->Post({gate.Job(), {}});
  auto cell = Finish(encoder);
  auto never_filled = std::make_shared<CommandBufferCell>();
  // The unfilled cell comes first, to show that a null entry is left out and does not end the
  // collection.
  PostSubmit(*worker_, queue_, {never_filled, cell});
  EXPECT_FALSE(cell->has_value());  // the script thread never saw it
  gate.Open();
  worker_->Drain();

  const auto finishes = fake::CallsNamed("CommandEncoderFinish");
  const auto submits = fake::CallsNamed("QueueSubmit");
  ASSERT_EQ(finishes.size(), 1u);
  ASSERT_EQ(submits.size(), 1u);
  EXPECT_EQ(submits[0].arguments, finishes[0].arguments);  // the empty cell was skipped
  EXPECT_NE(submits[0].thread, std::this_thread::get_id());
  // The job released its own references to the queue and the encoder.
  EXPECT_EQ(fake::RefsOf(queue_), 1);
  EXPECT_EQ(fake::RefsOf(encoder), 1);
}

TEST_F(WorkerJobsTest, ThePresentHookRunsOncePerSubmitBeforeIt) {
  // One submit before the hook is installed, so that the hook has a nonzero count to see.
  PostSubmit(*worker_, queue_, {});
  worker_->Drain();
  std::atomic<int> hooked{0};
  // A value the log cannot reach here, so a hook that never ran would fail the check below.
  std::atomic<size_t> submits_before_hook{99};
  SetPresentHook([&] {
    ++hooked;
    submits_before_hook = fake::CallsNamed("QueueSubmit").size();
  });
  PostSubmit(*worker_, queue_, {});
  worker_->Drain();
  // The hook is process-wide and captures locals of this test by reference, so it has to be
  // removed before they go out of scope.
  SetPresentHook(nullptr);
  PostSubmit(*worker_, queue_, {});
  worker_->Drain();
  EXPECT_EQ(hooked.load(), 1);
  // When the hook ran, the log held the first submit but not yet the second, so the hook came
  // before its own submit.
  EXPECT_EQ(submits_before_hook.load(), 1u);
  EXPECT_EQ(fake::CallsNamed("QueueSubmit").size(), 3u);
}

TEST_F(WorkerJobsTest, JobErrorsFollowTheScopesOpenWhenPostedNotWhenRun) {
  WGPUCommandEncoder bad = fake::NewCommandEncoder(WGPUErrorType_Validation);
  Gate gate;
  worker_->Post({gate.Job(), {}});
  // The finish fails but still fills the cell, and the submit then raises an error of its own for
  // that command buffer. This gives two errors, posted on either side of the push.
  auto cell = Finish(bad);  // posted outside every scope: its error goes to the event
  worker_->PushErrorScope(GPUErrorFilter::kValidation);
  PostSubmit(*worker_, queue_, {cell});  // posted inside the scope
  // Opens the gate from elsewhere after a delay, because PopErrorScope blocks this thread until
  // the held jobs have run.
  gate.OpenAfter(30ms);

  // Popped before the submit ran: the pop drains first, so the scope has its error.
  PoppedScope popped = worker_->PopErrorScope();
  ASSERT_TRUE(popped.error.has_value());
  EXPECT_EQ(popped.error->kind, GPUError::Kind::kValidation);
  EXPECT_NE(popped.error->message.find("QueueSubmit"), std::string::npos);
  RunTasks();
  // Just the finish error: the submit error went to the scope and must not show up here as well.
  ASSERT_EQ(script_.uncaptured.size(), 1u);
  EXPECT_NE(script_.uncaptured[0].message.find("CommandEncoderFinish"), std::string::npos);
}

TEST_F(WorkerJobsTest, JobErrorsMapByTheJobsRule) {
  // Finish and submit classify by type; writes and unmaps by rule D (internal is validation).
  WGPUCommandEncoder internal = fake::NewCommandEncoder(WGPUErrorType_Internal);
  WGPUBuffer buffer = fake::NewBuffer(WGPUErrorType_Internal);
  // Keeps the worker busy, so the write and the unmap take the posted route and their errors are
  // mapped inside the jobs.
  Gate gate;
  worker_->Post({gate.Job(), {}});
  Finish(internal);
  const uint8_t bytes[4] = {1, 2, 3, 4};
  WriteBuffer(*worker_, queue_, buffer, 0, bytes);
  UnmapBuffer(*worker_, buffer);
  gate.Open();
  worker_->Drain();
  RunTasks();
  ASSERT_EQ(script_.uncaptured.size(), 3u);
  // Errors arrive in posting order: finish, write, unmap. The same internal error stays internal
  // under kByType and becomes a validation error under kDevice.
  EXPECT_EQ(script_.uncaptured[0], GPUError::Internal());
  EXPECT_EQ(script_.uncaptured[1].kind, GPUError::Kind::kValidation);
  EXPECT_EQ(script_.uncaptured[2].kind, GPUError::Kind::kValidation);
}

TEST_F(WorkerJobsTest, WritesRunAtOnceWhenIdleAndAreStagedWhenBusy) {
  WGPUBuffer buffer = fake::NewBuffer();
  std::vector<uint8_t> data = {1, 2, 3, 4};
  WriteBuffer(*worker_, queue_, buffer, 0, data);
  // The worker was idle, so the call is already in the log without a drain, made by this thread.
  ASSERT_EQ(fake::CallsNamed("QueueWriteBuffer").size(), 1u);
  EXPECT_EQ(fake::CallsNamed("QueueWriteBuffer")[0].thread, std::this_thread::get_id());

  Gate gate;
  worker_->Post({gate.Job(), {}});
  data = {5, 6, 7, 8};
  WriteBuffer(*worker_, queue_, buffer, 0, data);
  // Overwritten while the job is still held. The final contents of 5, 6, 7, 8 show that the job
  // used the copy and not this vector.
  data = {0, 0, 0, 0};  // the caller's memory is free again at once
  EXPECT_EQ(fake::CallsNamed("QueueWriteBuffer").size(), 1u);
  gate.Open();
  worker_->Drain();
  ASSERT_EQ(fake::CallsNamed("QueueWriteBuffer").size(), 2u);
  EXPECT_NE(fake::CallsNamed("QueueWriteBuffer")[1].thread, std::this_thread::get_id());
  EXPECT_EQ(fake::BytesOf(buffer), (std::vector<uint8_t>{5, 6, 7, 8}));
  // The staging buffer went back to the pool.
  EXPECT_EQ(worker_->staging_pool()->Capacities(), std::vector<size_t>{4});
}

TEST_F(WorkerJobsTest, AnInlineWriteErrorIsReportedInOrder) {
  WGPUBuffer bad = fake::NewBuffer(WGPUErrorType_Validation);
  WGPUTexture bad_texture = fake::NewTexture(WGPUErrorType_OutOfMemory);
  // The filter splits the two errors: the buffer write's validation error stops at this scope,
  // while the texture write's out-of-memory error passes it and reaches the event.
  worker_->PushErrorScope(GPUErrorFilter::kValidation);
  const uint8_t bytes[4] = {};
  // No gate here, so both writes run inline and go through ReportInline.
  WriteBuffer(*worker_, queue_, bad, 0, bytes);
  WGPUTexelCopyTextureInfo destination{};
  destination.texture = bad_texture;
  WriteTexture(*worker_, queue_, destination, bytes, WGPUTexelCopyBufferLayout{},
               WGPUExtent3D{1, 1, 1});
  PoppedScope popped = worker_->PopErrorScope();
  ASSERT_TRUE(popped.error.has_value());
  EXPECT_NE(popped.error->message.find("QueueWriteBuffer"), std::string::npos);
  RunTasks();
  EXPECT_EQ(script_.uncaptured, std::vector<GPUError>{GPUError::OutOfMemory()});
}

TEST_F(WorkerJobsTest, APostedTextureWriteHoldsItsOwnReferenceToTheTexture) {
  WGPUTexture texture = fake::NewTexture();
  Gate gate;
  worker_->Post({gate.Job(), {}});
  WGPUTexelCopyTextureInfo destination{};
  destination.texture = texture;
  const uint8_t bytes[16] = {};
  // One row of 16 bytes, matching the size of the array above.
  WriteTexture(*worker_, queue_, destination, bytes, WGPUTexelCopyBufferLayout{0, 16, 1},
               WGPUExtent3D{4, 1, 1});
  // One reference is the test's and the other belongs to the queued job; the job's is gone after
  // the drain.
  EXPECT_EQ(fake::RefsOf(texture), 2);
  gate.Open();
  worker_->Drain();
  EXPECT_EQ(fake::RefsOf(texture), 1);
  ASSERT_EQ(fake::CallsNamed("QueueWriteTexture").size(), 1u);
  EXPECT_EQ(fake::CallsNamed("QueueWriteTexture")[0].arguments,
            std::vector<uint64_t>{fake::IdOf(texture)});
}

TEST_F(WorkerJobsTest, UnmapRunsAtOnceWhenIdleElseBehindTheQueuedJobs) {
  WGPUBuffer buffer = fake::NewBuffer();
  // The worker is idle, so this unmap is logged before anything is posted.
  UnmapBuffer(*worker_, buffer);
  EXPECT_EQ(fake::CallsNamed("BufferUnmap").size(), 1u);
  Gate gate;
  worker_->Post({gate.Job(), {}});
  // Serves as a marker in the log: had the second unmap run inline, both unmaps would come before
  // this submit.
  PostSubmit(*worker_, queue_, {});
  UnmapBuffer(*worker_, buffer);
  gate.Open();
  worker_->Drain();
  const auto calls = fake::Calls();
  std::vector<std::string> order;
  for (const auto& call : calls) {
    // Keeps only the two calls whose order matters and ignores the rest of the log.
    if (call.name == "QueueSubmit" || call.name == "BufferUnmap") order.push_back(call.name);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"BufferUnmap", "QueueSubmit", "BufferUnmap"}));
}

TEST_F(WorkerJobsTest, PresentsReleaseTheFrameAndPrintTheirFirstFailureOnce) {
  WGPUSurface failing = fake::NewSurface(WGPUErrorType_Validation);
  WGPUTexture texture = fake::NewTexture();
  WGPUTextureView view_a = fake::NewTextureView();
  WGPUTextureView view_b = fake::NewTextureView();
  SurfaceFrame frame;
  // The handle takes over the test's only reference, which is why the count ends at 0 and not 1.
  frame.texture = zplatform::gpu::TextureHandle(texture);
  frame.views.emplace_back(view_a);
  frame.views.emplace_back(view_b);
  // Open across both presents, to show that a matching scope still receives nothing.
  worker_->PushErrorScope(GPUErrorFilter::kValidation);

  ::testing::internal::CaptureStderr();
  const uint64_t first = PostSurfacePresent(*worker_, failing, std::move(frame));
  const uint64_t second = PostSurfacePresent(*worker_, failing, std::nullopt);
  // The two jobs get consecutive sequence numbers from the worker.
  EXPECT_EQ(second, first + 1);
  // Both presents must have run before the captured output is read.
  worker_->Drain();
  const std::string printed = ::testing::internal::GetCapturedStderr();

  // Once per process: the prefix appears once for two failures.
  const std::string prefix(msg::kPresentFailedPrefix);
  // The flag behind the message lasts for the whole process, so this needs the first failed
  // present of the test process; one in an earlier test would use the message up.
  ASSERT_NE(printed.find(prefix), std::string::npos);
  // Searches again from one character past the first match, so a second copy of the prefix would
  // be found.
  EXPECT_EQ(printed.find(prefix, printed.find(prefix) + 1), std::string::npos);
  // Never a scope's or the event's.
  EXPECT_EQ(worker_->PopErrorScope().error, std::nullopt);
  RunTasks();
  EXPECT_TRUE(script_.uncaptured.empty());
  // The views in order, then the texture, all released.
  std::vector<uint64_t> released;
  // The log is in call order, so collecting the released objects also checks the sequence.
  for (const auto& call : fake::Calls()) {
    if (call.name == "TextureViewRelease" || call.name == "TextureRelease") {
      released.push_back(call.object);
    }
  }
  EXPECT_EQ(released, (std::vector<uint64_t>{fake::IdOf(view_a), fake::IdOf(view_b),
                                             fake::IdOf(texture)}));
  EXPECT_EQ(fake::RefsOf(texture), 0);
}

TEST_F(WorkerJobsTest, CommandBuffersOfAnotherDeviceAreWaitedForBeforeTheSubmit) {
  auto other = StartWorker();
  Gate gate;
  other->Post({gate.Job(), {}});
  auto cell = std::make_shared<CommandBufferCell>();
  // Held by the gate on the other worker, so the cell is still empty when the collection starts.
  PostEncoderFinish(*other, fake::NewCommandEncoder(), std::nullopt, cell);
  auto own = std::make_shared<CommandBufferCell>();
  gate.OpenAfter(30ms);
  // The second entry names the queue's own worker and has no finish posted. It must come back
  // unwaited and unfilled.
  const SubmittedCommandBuffer submitted[] = {{other.get(), cell}, {worker_.get(), own}};
  // Blocks until the delayed gate opens and the other worker has run its finish.
  auto cells = CollectSubmitCells(*worker_, submitted);
  EXPECT_TRUE(cell->has_value());
  EXPECT_TRUE(other->IsIdle());
  ASSERT_EQ(cells.size(), 2u);
  // Cells keep the order of the input, whether or not they were waited for.
  EXPECT_EQ(cells[0], cell);
  EXPECT_EQ(cells[1], own);
}

}  // namespace
}  // namespace kestrine

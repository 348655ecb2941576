// onSubmittedWorkDone and mapAsync over the fake WebGPU functions: where they register, how they
// complete (the implementation's callbacks fired by the device thread's polls) and what they
// settle with.
#include "kestrine/async_ops.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kestrine/worker_fake/fake_device.h"
#include "kestrine/worker_jobs.h"
#include "kestrine/messages.h"

namespace kestrine {
namespace {

using namespace std::chrono_literals;
using testing::FakeDeviceTest;
using testing::Gate;
using testing::Settled;

// All maps of one test share mapping_, whichever fake buffer they are given, so to the mapping
// state they count as maps of one buffer.
class AsyncOpsTest : public FakeDeviceTest {
 protected:
  // Offset 0 with no size asks for the whole buffer. Only MapAsync's half runs here: a test that
  // wants the final state must pass the result to FinishMapAsync itself, as the binding would on
  // the script thread.
  void MapNow(WGPUBuffer buffer, uint32_t mode, Settled<MapAsyncResult>& settled) {
    MapAsync(*worker_, buffer, mapping_, mode, 0, std::nullopt, settled.Sink());
  }
  BufferMapping mapping_;
};

// Nothing was posted before, so the registration takes the direct path on this thread. Settle
// removes the operation from the registry before it calls the sink, which is why
// async_ops_pending() is already false once Wait() returns.
TEST_F(AsyncOpsTest, WorkDoneRegistersAtOnceWhenIdleAndCompletesThroughTheDeviceThreadsPoll) {
  Settled<WorkDoneResult> done;
  OnSubmittedWorkDone(*worker_, queue_, done.Sink());
  const auto registrations = fake::CallsNamed("QueueOnSubmittedWorkDone");
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0].thread, std::this_thread::get_id());
  EXPECT_EQ(done.Wait(), std::nullopt);
  EXPECT_NE(done.thread(), std::this_thread::get_id());  // fired by a poll on the device thread
  EXPECT_FALSE(worker_->shared()->async_ops_pending());
}

// The gate job keeps the device thread occupied, so the worker is not idle and the registration
// has to be posted. Registering directly would overtake the queued submit, and the work-done would
// not cover it.
TEST_F(AsyncOpsTest, WorkDoneAfterAQueuedSubmitIsRegisteredBehindIt) {
  Gate gate;
  worker_->Post({gate.Job(), {}});
  PostSubmit(*worker_, queue_, {});
  Settled<WorkDoneResult> done;
  OnSubmittedWorkDone(*worker_, queue_, done.Sink());
  EXPECT_TRUE(fake::CallsNamed("QueueOnSubmittedWorkDone").empty());
  gate.Open();
  EXPECT_EQ(done.Wait(), std::nullopt);
  std::vector<std::string> order;
  for (const auto& call : fake::Calls()) {
    if (call.name == "QueueSubmit" || call.name == "QueueOnSubmittedWorkDone") {
      order.push_back(call.name);
      EXPECT_NE(call.thread, std::this_thread::get_id());
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"QueueSubmit", "QueueOnSubmittedWorkDone"}));
}

TEST_F(AsyncOpsTest, TheDeviceThreadPollsOnlyWhileAnOperationIsPending) {
  fake::SetGpuBusy(true);
  Settled<WorkDoneResult> done;
  OnSubmittedWorkDone(*worker_, queue_, done.Sink());
  // Three further polls with the GPU still busy show that polling repeats, rather than happening
  // once at registration.
  const int first = fake::ProcessEventsCount();
  while (fake::ProcessEventsCount() < first + 3) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(done.ready());
  fake::SetGpuBusy(false);
  EXPECT_EQ(done.Wait(), std::nullopt);

  // Settled: the thread goes back to waiting for jobs alone (a poll under way may finish).
  const int after = fake::ProcessEventsCount();
  std::this_thread::sleep_for(50ms);
  EXPECT_LE(fake::ProcessEventsCount(), after + 1);
}

// Cancellation has its own result: the map reports kCanceled, not the kAccess it would give for
// another failed callback after an accepted request.
TEST_F(AsyncOpsTest, ACancelledCallbackSettlesWithOneshotCanceled) {
  fake::SetGpuBusy(true);
  Settled<WorkDoneResult> done;
  OnSubmittedWorkDone(*worker_, queue_, done.Sink());
  Settled<MapAsyncResult> mapped;
  MapNow(fake::NewBuffer(), 1, mapped);
  fake::CancelPending();
  EXPECT_EQ(done.Wait(), std::string(msg::kOneshotCanceled));
  EXPECT_EQ(mapped.Wait(), (MapAsyncError{MapAsyncError::Kind::kCanceled,
                                          std::string(msg::kOneshotCanceled)}));
}

TEST_F(AsyncOpsTest, MapModeNeedsExactlyOneOfReadAndWrite) {
  struct Case {
    uint32_t mode;
    std::optional<MapMode> expected;
  };
  // Only mode & 3 decides: 5 & 3 = 1 reads, 6 & 3 = 2 writes, 4 & 3 = 0 has neither bit, and
  // 0xFFFFFFFD & 3 = 1 still reads despite all the high bits.
  const Case cases[] = {{0, std::nullopt}, {1, MapMode::kRead},  {2, MapMode::kWrite},
                        {3, std::nullopt}, {5, MapMode::kRead},  {6, MapMode::kWrite},
                        {4, std::nullopt}, {0xFFFFFFFD, MapMode::kRead}};
  for (const Case& c : cases) EXPECT_EQ(MapModeOf(c.mode), c.expected) << c.mode;

  // A bad mode settles inside MapAsync before the state is touched or an operation is created, so
  // the state stays unmapped and the library is never called.
  for (uint32_t bad : {0u, 3u}) {
    Settled<MapAsyncResult> settled;
    MapNow(fake::NewBuffer(), bad, settled);
    ASSERT_TRUE(settled.ready()) << "settles at once";
    EXPECT_EQ(settled.Wait(),
              (MapAsyncError{MapAsyncError::Kind::kOperation, std::string(msg::kBadMapMode)}));
    EXPECT_EQ(mapping_.state, MapState::kUnmapped);
  }
  EXPECT_TRUE(fake::CallsNamed("BufferMapAsync").empty());
}

TEST_F(AsyncOpsTest, ASuccessfulWriteMapLeavesTheBufferMappedForWriting) {
  Settled<MapAsyncResult> settled;
  MapNow(fake::NewBuffer(), 2, settled);
  // The state stays pending even after the callback has fired; only FinishMapAsync moves it to
  // mapped and records the mode.
  EXPECT_EQ(mapping_.state, MapState::kPending);
  const MapAsyncResult& result = settled.Wait();
  EXPECT_EQ(result, std::nullopt);
  FinishMapAsync(result, MapMode::kWrite, mapping_);
  EXPECT_EQ(mapping_.state, MapState::kMapped);
  EXPECT_EQ(mapping_.mode, MapMode::kWrite);
  EXPECT_EQ(MapStateText(mapping_.state), "mapped");
}

// On the idle path the error is captured around the call and reported to the scopes open right
// now, so the innermost of the two gets it and the outer stays empty.
TEST_F(AsyncOpsTest, AMapRefusedWhileIdleIsReportedInlineAndSettlesAtOnce) {
  worker_->PushErrorScope(GPUErrorFilter::kValidation);
  worker_->PushErrorScope(GPUErrorFilter::kValidation);
  Settled<MapAsyncResult> settled;
  MapNow(fake::NewBuffer(WGPUErrorType_Validation), 1, settled);
  ASSERT_TRUE(settled.ready());
  EXPECT_EQ(settled.Wait(), (MapAsyncError{MapAsyncError::Kind::kOperation,
                                           std::string(msg::kMapRequestRefused)}));
  EXPECT_TRUE(worker_->PopErrorScope().error.has_value());  // the innermost scope
  EXPECT_FALSE(worker_->PopErrorScope().error.has_value());
  // The count goes from 1 to 0 while the state is pending, so the failed map returns the buffer to
  // unmapped.
  FinishMapAsync(settled.Wait(), MapMode::kRead, mapping_);
  EXPECT_EQ(mapping_.state, MapState::kUnmapped);

  // With no scope open it is uncaptured.
  Settled<MapAsyncResult> unscoped;
  MapNow(fake::NewBuffer(WGPUErrorType_Validation), 1, unscoped);
  RunTasks();
  EXPECT_EQ(script_.uncaptured.size(), 1u);
}

TEST_F(AsyncOpsTest, AFailedMapDoesNotResetThePendingStateOfAnEarlierOne) {
  // Two maps of one buffer: the second is refused while the first waits for the GPU.
  fake::SetGpuBusy(true);
  Settled<MapAsyncResult> first;
  MapNow(fake::NewBuffer(), 1, first);
  Settled<MapAsyncResult> second;
  MapNow(fake::NewBuffer(WGPUErrorType_Validation), 1, second);
  // Two maps are in flight, and finishing the refused one lowers the count from 2 to 1. Since that
  // is not 0, the state stays pending for the first map, whose success then sets it to mapped.
  FinishMapAsync(second.Wait(), MapMode::kRead, mapping_);
  EXPECT_EQ(mapping_.state, MapState::kPending);
  fake::SetGpuBusy(false);
  FinishMapAsync(first.Wait(), MapMode::kRead, mapping_);
  EXPECT_EQ(mapping_.state, MapState::kMapped);
  EXPECT_EQ(mapping_.mode, MapMode::kRead);

  // A bad mode on a mapped buffer changes nothing.
  Settled<MapAsyncResult> bad;
  MapNow(fake::NewBuffer(), 3, bad);
  // The count goes 0 to 1 in MapAsync and back to 0 here. The state is mapped, not pending, so the
  // failure leaves it alone, and kNone is not stored because the mode is written on success only.
  FinishMapAsync(bad.Wait(), MapMode::kNone, mapping_);
  EXPECT_EQ(mapping_.state, MapState::kMapped);
  EXPECT_EQ(mapping_.maps_in_flight, 0u);
}

// The map is posted with a snapshot taken while one scope is open. The scope pushed afterwards is
// not in that snapshot, so it must pop empty although it is the innermost when the job runs.
TEST_F(AsyncOpsTest, AMapRefusedOnTheDeviceThreadGoesToItsSnapshotAndSettlesRefused) {
  Gate gate;
  worker_->Post({gate.Job(), {}});
  worker_->PushErrorScope(GPUErrorFilter::kValidation);
  Settled<MapAsyncResult> settled;
  MapNow(fake::NewBuffer(WGPUErrorType_Validation), 1, settled);
  worker_->PushErrorScope(GPUErrorFilter::kValidation);
  gate.Open();
  // The callback fired inside the request, before the job knew it refused: the map still
  // settles with the refusal, not with the callback's access error.
  EXPECT_EQ(settled.Wait(), (MapAsyncError{MapAsyncError::Kind::kOperation,
                                           std::string(msg::kMapRequestRefused)}));
  EXPECT_FALSE(worker_->PopErrorScope().error.has_value());
  PoppedScope outer = worker_->PopErrorScope();
  ASSERT_TRUE(outer.error.has_value());
  EXPECT_EQ(outer.error->kind, GPUError::Kind::kValidation);
}

// pthread_exit does not return, so the lambda needs no return value. It ends the device thread
// from inside a job, leaving whatever is queued behind it unrun.
JobFn EndTheThread() {
  return []() -> std::optional<GPUError> { pthread_exit(nullptr); };
}

// Covers three ways to be cancelled: an operation already registered, one whose job is dropped
// unrun (the Unregistered guard's destructor cancels it), and one started after the thread has
// ended.
TEST_F(AsyncOpsTest, AnEndedDeviceThreadCancelsPendingAndQueuedOperations) {
  fake::SetGpuBusy(true);
  Settled<WorkDoneResult> registered;
  OnSubmittedWorkDone(*worker_, queue_, registered.Sink());  // registered, waiting on the GPU
  Gate gate;
  worker_->Post({gate.Job(), {}});
  worker_->Post({EndTheThread(), {}});
  Settled<MapAsyncResult> queued;
  // Must be queued before the gate opens; afterwards the thread could already have ended, and
  // MapAsync would be refused at registration instead of leaving a job to drop.
  MapNow(fake::NewBuffer(), 1, queued);  // behind the end: never requested
  gate.Open();
  EXPECT_EQ(registered.Wait(), std::string(msg::kOneshotCanceled));
  EXPECT_EQ(queued.Wait().value().kind, MapAsyncError::Kind::kCanceled);
  EXPECT_TRUE(fake::CallsNamed("BufferMapAsync").empty());

  // A new operation finds the thread ended: cancelled at once, the device reported lost.
  Settled<WorkDoneResult> late;
  // BeginAsyncOp refuses, so Begin cancels the operation on this thread before returning, hence
  // ready() without a wait. The loss reaches the script side through RunTasks.
  OnSubmittedWorkDone(*worker_, queue_, late.Sink());
  EXPECT_TRUE(late.ready());
  RunTasks();
  EXPECT_EQ(script_.lost, std::vector<LostReason>{LostReason::kUnknown});
}

}  // namespace
}  // namespace kestrine

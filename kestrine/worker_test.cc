// The job protocol of the device thread, error delivery in script order across the two threads,
// and a device thread that ends while jobs and waiters are outstanding. Jobs are plain callables
// here; the routes that wrap the WebGPU calls have tests of their own.
#include "kestrine/worker.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kestrine/worker_fake/fake_device.h"

namespace kestrine {
namespace {

using namespace std::chrono_literals;
using testing::Failing;
using testing::FakeDeviceTest;
using testing::Gate;

// Long enough that the script thread is, in all likelihood, blocked in its wait by then; the
// tests' outcomes do not depend on it.
constexpr auto kOpenDelay = 30ms;

JobFn Recording(std::vector<int>* order, int value, std::atomic<bool>* on_device_thread) {
  const std::thread::id script_thread = std::this_thread::get_id();
  return [=]() -> std::optional<GPUError> {
    order->push_back(value);
    if (std::this_thread::get_id() == script_thread) on_device_thread->store(false);
    return std::nullopt;
  };
}

std::string ThreadName() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

class WorkerTest : public FakeDeviceTest {};

TEST_F(WorkerTest, SequenceNumbersCountFromOneAndIdleMeansAllCompleted) {
  EXPECT_TRUE(worker_->IsIdle());
  worker_->WaitFor(0);  // never posted: returns at once
  worker_->Drain();

  Gate gate;
  EXPECT_EQ(worker_->Post({gate.Job(), {}}), 1u);
  EXPECT_EQ(worker_->Post({[]() -> std::optional<GPUError> { return std::nullopt; }, {}}), 2u);
  EXPECT_FALSE(worker_->IsIdle());
  EXPECT_EQ(worker_->posted(), 2u);
  gate.Open();
  worker_->WaitFor(2);
  EXPECT_TRUE(worker_->IsIdle());
  EXPECT_EQ(worker_->shared()->completed(), 2u);
}

TEST_F(WorkerTest, TheIdleTestPublishesWhatTheJobsWrote) {
  // The idle test reads the completed count without a lock, and an inline call then touches
  // what the jobs left (a command buffer cell, say): the count's store and load must order them.
  int written = 0;  // plain on purpose; the ThreadSanitizer build checks the ordering
  worker_->Post({[&written]() -> std::optional<GPUError> {
                   written = 42;
                   return std::nullopt;
                 },
                 {}});
  while (!worker_->IsIdle()) std::this_thread::yield();
  EXPECT_EQ(written, 42);
}

TEST_F(WorkerTest, JobsRunOneByOneInPostingOrderOnTheNamedDeviceThread) {
  std::vector<int> order;  // written by the device thread only, read after the drain
  std::atomic<bool> on_device_thread{true};
  std::string name;
  worker_->Post({[&name]() -> std::optional<GPUError> {
                   name = ThreadName();
                   return std::nullopt;
                 },
                 {}});
  for (int i = 0; i < 100; ++i) worker_->Post({Recording(&order, i, &on_device_thread), {}});
  worker_->Drain();

  EXPECT_EQ(name, "webgpu-device");
  EXPECT_TRUE(on_device_thread.load());
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST_F(WorkerTest, JobErrorsReachTheScopesTheirSnapshotsNamed) {
  // Posted inside the validation scope with id 0; more validation scopes come before the flush.
  worker_->PushErrorScope(GPUErrorFilter::kValidation);
  worker_->PostWithSnapshot(Failing(GPUError::Validation("in scope 0")));
  worker_->PushErrorScope(GPUErrorFilter::kValidation);
  worker_->PushErrorScope(GPUErrorFilter::kValidation);
  // Posted with no out-of-memory scope open; one is open when the error is flushed.
  worker_->PostWithSnapshot(Failing(GPUError::OutOfMemory()));
  worker_->PushErrorScope(GPUErrorFilter::kOutOfMemory);
  worker_->Drain();
  RunTasks();

  ASSERT_EQ(script_.uncaptured.size(), 1u);
  EXPECT_EQ(script_.uncaptured[0], GPUError::OutOfMemory());
  EXPECT_EQ(worker_->PopErrorScope().error, std::nullopt);  // the out-of-memory scope
  EXPECT_EQ(worker_->PopErrorScope().error, std::nullopt);
  EXPECT_EQ(worker_->PopErrorScope().error, std::nullopt);
  EXPECT_EQ(worker_->PopErrorScope().error, GPUError::Validation("in scope 0"));
}

TEST_F(WorkerTest, PopWaitsForOutstandingJobsAndYieldsTheirError) {
  Gate gate;
  worker_->PushErrorScope(GPUErrorFilter::kValidation);
  worker_->Post({gate.Job(), {}});
  worker_->PostWithSnapshot(Failing(GPUError::Validation("late")));
  worker_->PushErrorScope(GPUErrorFilter::kValidation);
  ASSERT_FALSE(worker_->IsIdle());
  gate.OpenAfter(kOpenDelay);

  // The drain delivers the job's error to the first scope, so the popped second one is empty.
  PoppedScope inner = worker_->PopErrorScope();
  EXPECT_TRUE(gate.is_open());
  EXPECT_EQ(inner.outcome, PoppedScope::Outcome::kPopped);
  EXPECT_EQ(inner.error, std::nullopt);
  EXPECT_EQ(worker_->PopErrorScope().error, GPUError::Validation("late"));
}

TEST_F(WorkerTest, ErrorsFromBothThreadsReachTheEventInCallOrder) {
  Gate gate;
  worker_->Post({gate.Job(), {}});
  worker_->PostWithSnapshot(Failing(GPUError::Validation("1 posted")));
  gate.OpenAfter(kOpenDelay);
  // Found on the script thread while the job before it is still queued: reported after it.
  worker_->ReportInOrder(GPUError::Validation("2 inline"));
  EXPECT_TRUE(gate.is_open());
  worker_->PostWithSnapshot(Failing(GPUError::Validation("3 posted")));
  worker_->PostWithSnapshot(Failing(GPUError::Validation("4 posted")));
  worker_->WaitFor(worker_->posted());
  RunTasks();  // one flush task per error; the first delivers both that are queued

  EXPECT_EQ(UncapturedMessages(),
            (std::vector<std::string>{"1 posted", "2 inline", "3 posted", "4 posted"}));
  EXPECT_FALSE(worker_->shared()->errors_pending());
}

TEST_F(WorkerTest, InlineReportOnAnIdleThreadDoesNotWait) {
  worker_->ReportInOrder(GPUError::Validation("at once"));
  EXPECT_TRUE(worker_->IsIdle());
  RunTasks();
  EXPECT_EQ(UncapturedMessages(), std::vector<std::string>{"at once"});
}

TEST_F(WorkerTest, AThrowingJobBecomesAnInternalErrorAndTheThreadGoesOn) {
  std::atomic<bool> later_ran{false};
  worker_->PostWithSnapshot([]() -> std::optional<GPUError> {
    throw std::runtime_error("job failed");
  });
  worker_->PostWithSnapshot([&later_ran]() -> std::optional<GPUError> {
    later_ran = true;
    return std::nullopt;
  });
  worker_->Drain();
  RunTasks();
  EXPECT_TRUE(later_ran.load());
  EXPECT_EQ(script_.uncaptured, std::vector<GPUError>{GPUError::Internal()});
}

TEST_F(WorkerTest, RunNowOrPostRunsInlineWhenIdleElseBehindTheQueuedJobs) {
  std::thread::id ran_on;
  worker_->RunNowOrPost([&ran_on] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::this_thread::get_id());

  Gate gate;
  std::vector<int> order;
  std::atomic<bool> unused{true};
  worker_->Post({gate.Job(), {}});
  worker_->Post({Recording(&order, 1, &unused), {}});
  worker_->RunNowOrPost([&order, &ran_on] {
    order.push_back(2);
    ran_on = std::this_thread::get_id();
  });
  EXPECT_TRUE(order.empty());
  gate.Open();
  worker_->Drain();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST_F(WorkerTest, PostsWhileTheDeviceThreadRunsAJobEnqueueWithoutWakingIt) {
  Gate gate;
  std::atomic<bool> entered{false};
  JobFn hold = gate.Job();
  worker_->Post({[&entered, hold = std::move(hold)]() mutable -> std::optional<GPUError> {
                   entered = true;
                   return hold();
                 },
                 {}});
  while (!entered.load()) std::this_thread::yield();
  const uint64_t rings = ProcessHandOffCounts().doorbell_rings;
  std::atomic<int> ran{0};
  for (int i = 0; i < 100; ++i) {
    worker_->Post({[&ran]() -> std::optional<GPUError> {
                     ++ran;
                     return std::nullopt;
                   },
                   {}});
  }
  EXPECT_EQ(ProcessHandOffCounts().doorbell_rings, rings);
  gate.Open();
  worker_->Drain();
  EXPECT_EQ(ran.load(), 100);
}

TEST_F(WorkerTest, AWaiterLeavesJobsQueuedBehindARunningJobToTheDeviceThread) {
  // The waiter may only take jobs the device thread has not started and is not behind.
  Gate gate;
  std::vector<int> order;
  std::atomic<bool> on_device_thread{true};
  worker_->Post({gate.Job(), {}});
  for (int i = 0; i < 10; ++i) {
    worker_->Post({Recording(&order, i, &on_device_thread), {}, JobRunner::kDeviceThreadOrWaiter});
  }
  gate.OpenAfter(kOpenDelay);
  worker_->Drain();
  EXPECT_TRUE(on_device_thread.load());
  ASSERT_EQ(order.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(order[i], i);
}

TEST_F(WorkerTest, JobsRunInPostingOrderWhicheverThreadRunsThem) {
  // Waiters take what a sleeping device thread has not started; device-thread-only jobs stay
  // on it. Many short bursts, so both runners take turns; the ThreadSanitizer build checks that
  // each job sees what the one before it wrote.
  std::vector<int> order;  // plain on purpose
  std::vector<std::thread::id> device_only_threads;
  const std::thread::id script_thread = std::this_thread::get_id();
  int next = 0;
  for (int burst = 0; burst < 200; ++burst) {
    for (int i = 0; i < 5; ++i, ++next) {
      const bool device_only = next % 3 == 0;
      worker_->Post({[&order, &device_only_threads, device_only, value = next]()
                         -> std::optional<GPUError> {
                       order.push_back(value);
                       if (device_only) device_only_threads.push_back(std::this_thread::get_id());
                       return std::nullopt;
                     },
                     {},
                     device_only ? JobRunner::kDeviceThread : JobRunner::kDeviceThreadOrWaiter});
    }
    worker_->WaitFor(worker_->posted() - 2);
    if (burst % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  worker_->Drain();
  ASSERT_EQ(order.size(), static_cast<size_t>(next));
  for (int i = 0; i < next; ++i) ASSERT_EQ(order[i], i);
  for (const std::thread::id& id : device_only_threads) EXPECT_NE(id, script_thread);
}

TEST_F(WorkerTest, EveryPostWakesADeviceThreadThatIsFallingAsleep) {
  // Posts land at every point of the device thread's way to sleep (spinning, yielding,
  // announcing its sleep, sleeping), from the poster and from a waiter that lets go of jobs it may
  // not run; without a spin, the thread falls asleep right behind every job. A lost wake leaves a
  // wait without a time limit hanging: the test's time-out is the failure.
  // With the spin a loaded machine may keep the thread from ever sleeping (it yields after the
  // spin and gets its processor back only after the next post): only the pass without a spin
  // is sure to sleep.
  const uint64_t rings = ProcessHandOffCounts().doorbell_rings;
  for (const std::chrono::nanoseconds spin : {kDefaultDeviceSpin, std::chrono::nanoseconds(0)}) {
    SCOPED_TRACE(spin.count());
    SetDeviceSpin(spin);
    std::atomic<int> ran{0};
    for (int i = 0; i < 600; ++i) {
      const auto pause = std::chrono::microseconds((i * 7) % 60);
      const auto until = std::chrono::steady_clock::now() + pause;
      while (std::chrono::steady_clock::now() < until) {
      }
      // Device-thread-only: the waiter looks at it, leaves it and waits.
      const uint64_t seq = worker_->Post({[&ran]() -> std::optional<GPUError> {
                                            ++ran;
                                            return std::nullopt;
                                          },
                                          {}});
      if (i % 3 == 0) worker_->WaitFor(seq);
    }
    worker_->Drain();
    EXPECT_EQ(ran.load(), 600);
  }
  SetDeviceSpin(kDefaultDeviceSpin);
  EXPECT_GT(ProcessHandOffCounts().doorbell_rings, rings);  // it did fall asleep in between
}

TEST_F(WorkerTest, TheDeviceThreadSpinsWithinItsBoundAndCountsWhereItsTimeWent) {
  // A spin that nothing ends lasts its bound, once per fall towards sleep; the jobs' time is
  // counted only while job timing is on.
  SetDeviceSpin(std::chrono::microseconds(200));
  SetHandOffJobTiming(true);
  const HandOffCounts before = ProcessHandOffCounts();
  constexpr int kJobs = 20;
  for (int i = 0; i < kJobs; ++i) {
    const uint64_t seq = worker_->Post({[]() -> std::optional<GPUError> {
                                          std::this_thread::sleep_for(100us);
                                          return std::nullopt;
                                        },
                                        {}});
    // Let the thread run it and fall through its spin into sleep before the next post.
    while (worker_->shared()->completed() < seq) std::this_thread::yield();
    std::this_thread::sleep_for(2ms);
  }
  // The spin after the last job is counted when it ends, which a loaded machine may delay.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  const auto spun = [&] { return ProcessHandOffCounts().device_spins - before.device_spins; };
  while (spun() < static_cast<uint64_t>(kJobs) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  SetHandOffJobTiming(false);
  SetDeviceSpin(kDefaultDeviceSpin);
  const HandOffCounts after = ProcessHandOffCounts();
  EXPECT_EQ(after.device_jobs - before.device_jobs, static_cast<uint64_t>(kJobs));
  EXPECT_GE(after.device_job_ns - before.device_job_ns, kJobs * 100'000u);
  const uint64_t spins = after.device_spins - before.device_spins;
  EXPECT_GE(spins, static_cast<uint64_t>(kJobs));
  EXPECT_GE(after.spin_ns - before.spin_ns, (spins - (after.spins_caught - before.spins_caught)) *
                                                200'000u);
}

TEST_F(WorkerTest, ShutdownRunsTheQueuedJobsAndDropsTheirErrors) {
  Gate gate;
  std::atomic<int> ran{0};
  worker_->Post({gate.Job(), {}});
  for (int i = 0; i < 5; ++i) {
    worker_->PostWithSnapshot([&ran]() -> std::optional<GPUError> {
      ++ran;
      return GPUError::Validation("after the end");
    });
  }
  gate.OpenAfter(kOpenDelay);
  worker_.reset();  // the last reference: joins once the queued jobs have run
  EXPECT_EQ(ran.load(), 5);
  RunTasks();  // their flush tasks find no worker any more
  EXPECT_TRUE(script_.uncaptured.empty());
  EXPECT_TRUE(script_.lost.empty());
}

TEST_F(WorkerTest, RegistryKeepsDeadEntriesUntilTheNextRegistrationAndFlushSkipsThem) {
  const size_t live = CountRegisteredWorkers().live;  // this test's worker
  auto second = StartWorker();  // registering drops the dead entries of earlier tests
  EXPECT_EQ(CountRegisteredWorkers().entries, live + 1);
  EXPECT_EQ(CountRegisteredWorkers().live, live + 1);
  second.reset();
  EXPECT_EQ(CountRegisteredWorkers().entries, live + 1);
  EXPECT_EQ(CountRegisteredWorkers().live, live);
  FlushAllDeviceWorkers();  // skips the dead entry
  auto third = StartWorker();
  EXPECT_EQ(CountRegisteredWorkers().entries, live + 1);
  EXPECT_EQ(CountRegisteredWorkers().live, live + 1);
}

TEST_F(WorkerTest, AfterALossLaterErrorsAreDroppedAndPopResolvesNullWithoutPopping) {
  worker_->PushErrorScope(GPUErrorFilter::kValidation);
  worker_->PostWithSnapshot(Failing(GPUError::Validation("queued before the loss")));
  worker_->WaitFor(worker_->posted());  // queued, not yet delivered
  worker_->ReportError(kCurrentScopes, GPUError::Lost(LostReason::kDestroyed));
  worker_->ReportError(kCurrentScopes, GPUError::Lost(LostReason::kUnknown));
  worker_->ReportInOrder(GPUError::Validation("after the loss"));
  worker_->FlushErrors();
  RunTasks();

  EXPECT_EQ(script_.lost, std::vector<LostReason>{LostReason::kDestroyed});
  EXPECT_TRUE(script_.uncaptured.empty());
  EXPECT_EQ(worker_->PopErrorScope().outcome, PoppedScope::Outcome::kDeviceLost);
  EXPECT_EQ(worker_->PopErrorScope().outcome, PoppedScope::Outcome::kDeviceLost);
}

// ---- A device thread that ends while work is outstanding (a job ends the thread itself).

JobFn EndTheThread(const Gate& gate) {
  JobFn wait = gate.Job();
  return [wait = std::move(wait)]() mutable -> std::optional<GPUError> {
    wait();
    pthread_exit(nullptr);
  };
}

TEST_F(WorkerTest, AWaiterOfAnEndedThreadReportsTheLossInsteadOfHanging) {
  Gate gate;
  worker_->Post({EndTheThread(gate), {}});
  const uint64_t never_runs = worker_->Post({[]() -> std::optional<GPUError> { return {}; }, {}});
  gate.OpenAfter(kOpenDelay);
  worker_->WaitFor(never_runs);
  EXPECT_TRUE(worker_->shared()->ended());
  EXPECT_LT(worker_->shared()->completed(), never_runs);
  RunTasks();
  EXPECT_EQ(script_.lost, std::vector<LostReason>{LostReason::kUnknown});
  // Drains, pops and the inline pattern return too.
  worker_->Drain();
  EXPECT_EQ(worker_->PopErrorScope().outcome, PoppedScope::Outcome::kDeviceLost);
}

TEST_F(WorkerTest, PostsToAnEndedThreadDropTheirJobsAndReportTheLoss) {
  Gate gate;
  gate.Open();
  worker_->Post({EndTheThread(gate), {}});
  while (!worker_->shared()->ended()) std::this_thread::sleep_for(1ms);

  auto owned = std::make_shared<int>(0);
  const uint64_t posted = worker_->posted();
  EXPECT_EQ(worker_->Post({[owned]() -> std::optional<GPUError> { return {}; }, {}}), posted);
  EXPECT_EQ(owned.use_count(), 1);  // the job, and what it owned, is gone
  bool ran = false;
  worker_->RunNowOrPost([&ran] { ran = true; });
  EXPECT_FALSE(ran);
  RunTasks();
  EXPECT_EQ(script_.lost, std::vector<LostReason>{LostReason::kUnknown});
}

TEST_F(WorkerTest, AnEndedThreadIsNoticedWithoutAnyWaiter) {
  Gate gate;
  gate.Open();
  worker_->Post({EndTheThread(gate), {}});
  // The thread's last act queues a flush, which finds it ended; the flush may be queued just
  // after the ended mark, so tasks run until the loss arrives (or a generous bound passes).
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (script_.lost.empty() && std::chrono::steady_clock::now() < deadline) {
    RunTasks();
    std::this_thread::sleep_for(1ms);
  }
  RunTasks();
  EXPECT_EQ(script_.lost, std::vector<LostReason>{LostReason::kUnknown});
}

TEST_F(WorkerTest, JobsQueuedBehindTheEndAreDroppedOnTheEndingThread) {
  Gate gate;
  worker_->Post({EndTheThread(gate), {}});
  auto owned = std::make_shared<int>(0);
  worker_->Post({[owned]() -> std::optional<GPUError> { return {}; }, {}});
  std::weak_ptr<int> watch = owned;
  owned.reset();
  gate.Open();
  while (!worker_->shared()->ended()) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(watch.expired());
}

class NeverCancelled : public PendingAsyncOp {
 public:
  void CancelForEndedThread() override {}
};

// The device thread decides whether to wait with a time limit (something to poll for) before it
// enters the channel; an operation registered in between must still end a wait without one.
// Played here step by step on one thread, in the order that lost the wake: a hang is the failure.
TEST(WorkerSharedTest, AnOperationBegunJustBeforeAnUntimedWaitEndsThatWait) {
  WorkerShared shared;
  WorkerJob job;
  ASSERT_FALSE(shared.async_ops_pending());  // the device thread: nothing to poll, no time limit
  ASSERT_TRUE(shared.BeginAsyncOp(std::make_shared<NeverCancelled>()));  // the script thread
  EXPECT_EQ(shared.Receive(std::nullopt, job), WorkerShared::Received::kWake);
  EXPECT_TRUE(shared.async_ops_pending());  // so the next wait has a time limit
}

TEST(ScriptTaskQueueTest, RunsTasksInPushOrderAndWakesItsOwnerOnEveryPush) {
  ScriptTaskQueue queue;
  std::atomic<int> wakes{0};
  queue.SetWakeHook([&wakes] { ++wakes; });
  std::vector<int> ran;
  std::thread([&queue, &ran] {
    for (int i = 0; i < 3; ++i) queue.Spawn([&ran, i] { ran.push_back(i); });
  }).join();
  EXPECT_EQ(wakes.load(), 3);
  // A task pushed while tasks run waits for the next call.
  queue.Spawn([&queue, &ran] { queue.Spawn([&ran] { ran.push_back(9); }); });
  EXPECT_EQ(queue.RunPending(), 4u);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(queue.HasPending());
  EXPECT_EQ(queue.RunPending(), 1u);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 9}));

  // Closed: what was queued is dropped unrun and later pushes too.
  auto owned = std::make_shared<int>(0);
  queue.Spawn([owned] {});
  queue.Close();
  queue.Spawn([owned] {});
  EXPECT_EQ(owned.use_count(), 1);
  EXPECT_EQ(queue.RunPending(), 0u);
}

}  // namespace
}  // namespace kestrine

// Held rings: a post into a sleeping device thread leaves its doorbell unrung on a thread whose
// task ends ring it, and every way the script thread can come to depend on the held jobs either
// runs them itself or rings. The hold's clock is the test's own, so the delay bound is stepped
// through, not waited out. Whether a job was held is read from the worker's count, never from
// the device thread's timing; that a held job is not lost is read from the job having run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kestrine/async_ops.h"
#include "kestrine/device_lost.h"
#include "kestrine/release.h"
#include "kestrine/worker.h"
#include "kestrine/worker_fake/fake_device.h"
#include "kestrine/worker_handles.h"
#include "kestrine/worker_jobs.h"

namespace kestrine {
namespace {

using namespace std::chrono_literals;
using testing::FakeDeviceTest;
using testing::Settled;

std::atomic<int64_t> fake_now_ns{0};
std::chrono::nanoseconds FakeNow() { return std::chrono::nanoseconds(fake_now_ns.load()); }
void Advance(std::chrono::nanoseconds by) { fake_now_ns += by.count(); }

// Waits (on the test's thread, touching no worker) until `done` holds; false after `limit`.
// Liveness only: a held job that nothing rings never runs, and the test fails instead of hanging.
bool Eventually(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(100us);
  }
  return true;
}

// Ends the process with the case's name when a wait outlives its bound: a wait that never
// returns would otherwise end only at the test runner's time-out, naming nothing.
class Watchdog {
 public:
  explicit Watchdog(std::string what) : what_(std::move(what)) {
    thread_ = std::jthread([this](std::stop_token stop) {
      const auto until = std::chrono::steady_clock::now() + 60s;
      while (!stop.stop_requested()) {
        if (std::chrono::steady_clock::now() > until) {
          FatalError("held-ring wait never returned: " + what_);
        }
        std::this_thread::sleep_for(1ms);
      }
    });
  }

 private:
  std::string what_;
  std::jthread thread_;
};

class HeldRingTest : public FakeDeviceTest {
 protected:
  void SetUp() override {
    FakeDeviceTest::SetUp();
    fake_now_ns = 0;
    SetHoldClock(&FakeNow);
    // No spin: an idle device thread goes to sleep at once.
    SetDeviceSpin(0ns);
    HoldRingsOnThisThread();
  }
  void TearDown() override {
    StopHoldingRingsOnThisThread();
    SetDeviceSpin(kDefaultDeviceSpin);
    SetHoldClock(nullptr);
    FakeDeviceTest::TearDown();
  }

  // Until the device thread of `worker` blocks past its last look at the channel, so the next
  // post is held and stays so until something rings.
  static void UntilAsleep(DeviceWorker& worker) {
    ASSERT_TRUE(Eventually([&] { return worker.shared()->device_sleeping(); }));
  }

  // A job only the device thread may run; `ran` counts it.
  static WorkerJob DeviceOnly(std::atomic<int>* ran) {
    return WorkerJob{[ran]() -> std::optional<GPUError> {
                       ++*ran;
                       return std::nullopt;
                     },
                     ScopeSnapshot::AllAbsent()};
  }
};

// A long task that keeps posting: its first job reaches the implementation by the post that
// finds it kMaxRingDelay old, on the device thread, with nobody waiting.
TEST_F(HeldRingTest, ALongTasksSubmitIsRungByThePostThatFindsItTooOld) {
  UntilAsleep(*worker_);
  struct Step {
    std::chrono::nanoseconds advance;
    uint32_t held_after;
  };
  const Step steps[] = {
      {0ns, 1},                       // the submit: held
      {kMaxRingDelay - 1ns, 2},       // still within the bound
      {1ns, 0},                       // the oldest is kMaxRingDelay old: rung
  };
  for (const Step& step : steps) {
    Advance(step.advance);
    PostSubmit(*worker_, queue_, {});
    EXPECT_EQ(worker_->held_jobs(), step.held_after) << step.advance.count();
  }
  ASSERT_TRUE(Eventually([] { return fake::CallsNamed("QueueSubmit").size() == 3; }));
  for (const fake::Call& call : fake::CallsNamed("QueueSubmit")) {
    EXPECT_NE(call.thread, std::this_thread::get_id());
  }
}

TEST_F(HeldRingTest, MoreThanTheBoundOfHeldJobsRings) {
  UntilAsleep(*worker_);
  std::atomic<int> ran{0};
  for (uint32_t i = 1; i <= kMaxHeldJobs; ++i) {
    worker_->Post(DeviceOnly(&ran));
    ASSERT_EQ(worker_->held_jobs(), i);
  }
  worker_->Post(DeviceOnly(&ran));
  EXPECT_EQ(worker_->held_jobs(), 0u);
  EXPECT_TRUE(Eventually([&] { return ran.load() == static_cast<int>(kMaxHeldJobs) + 1; }));
}

// The end of a task rings what it held: a checkpoint outside a TaskScope, the outermost scope's
// end, or a checkpoint inside one once the oldest held job passed the bound; and a thread that
// stops holding rings what it held and holds nothing after.
TEST_F(HeldRingTest, TaskEndsRingWhatTheTaskHeld) {
  std::atomic<int> ran{0};
  int expected = 0;
  const auto post_held = [&] {
    UntilAsleep(*worker_);
    worker_->Post(DeviceOnly(&ran));
    ++expected;
    ASSERT_EQ(worker_->held_jobs(), 1u);
  };
  const auto rung = [&] {
    EXPECT_EQ(worker_->held_jobs(), 0u);
    EXPECT_TRUE(Eventually([&] { return ran.load() == expected; }));
  };

  post_held();
  RingHeldJobsAfterCheckpoint();
  rung();

  {
    TaskScope frame;
    post_held();
    RingHeldJobsAfterCheckpoint();  // the animation-frame callbacks' checkpoint
    EXPECT_EQ(worker_->held_jobs(), 1u);
    Advance(kMaxRingDelay);
    RingHeldJobsAfterCheckpoint();
    rung();
  }

  {
    TaskScope outer;
    {
      TaskScope inner;
      post_held();
    }
    EXPECT_EQ(worker_->held_jobs(), 1u);
  }
  rung();

  post_held();
  StopHoldingRingsOnThisThread();
  rung();
  UntilAsleep(*worker_);
  worker_->Post(DeviceOnly(&ran));
  ++expected;
  rung();
  HoldRingsOnThisThread();  // as TearDown expects
}

// The canvas frame: a finish and its submit posted into the sleeping device thread and drained
// by the present run on the waiting script thread without a single ring, in order.
TEST_F(HeldRingTest, ADrainRunsTheHeldFinishAndSubmitWithoutWakingTheDeviceThread) {
  UntilAsleep(*worker_);
  const uint64_t rings = ProcessHandOffCounts().doorbell_rings;
  auto cell = std::make_shared<CommandBufferCell>();
  PostEncoderFinish(*worker_, fake::NewCommandEncoder(), std::nullopt, cell);
  PostSubmit(*worker_, queue_, {cell});
  EXPECT_EQ(worker_->held_jobs(), 2u);
  worker_->Drain();
  EXPECT_EQ(worker_->held_jobs(), 0u);
  EXPECT_EQ(ProcessHandOffCounts().doorbell_rings, rings);
  std::vector<std::string> order;
  for (const fake::Call& call : fake::Calls()) {
    if (call.name == "CommandEncoderFinish" || call.name == "QueueSubmit") {
      order.push_back(call.name);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"CommandEncoderFinish", "QueueSubmit"}));
  // The task's end finds nothing left to ring.
  RingHeldJobsAfterCheckpoint();
  EXPECT_EQ(ProcessHandOffCounts().doorbell_rings, rings);
}

// Every way the script side comes to wait for the device thread, each with a held job that only
// the device thread may run in front: each returns, and the held job has run.
TEST_F(HeldRingTest, EveryWaitForTheDeviceThreadRingsWhatItCannotRunItself) {
  struct Case {
    const char* what;
    std::function<void(std::shared_ptr<DeviceWorker>&, uint64_t held)> wait;
  };
  const Case cases[] = {
      {"WaitFor", [](auto& worker, uint64_t held) { worker->WaitFor(held); }},
      {"Drain (sync_device, the host's device sync, the canvas present)",
       [](auto& worker, uint64_t) { worker->Drain(); }},
      {"popErrorScope",
       [](auto& worker, uint64_t) {
         worker->PushErrorScope(GPUErrorFilter::kValidation);
         worker->PopErrorScope();
       }},
      {"an inline error reported in order",
       [](auto& worker, uint64_t) { worker->ReportInOrder(GPUError::Validation("inline")); }},
      {"the idle test, polled",
       [](auto& worker, uint64_t) {
         while (!worker->IsIdle()) std::this_thread::yield();
       }},
      {"a wait on another thread",
       [](auto& worker, uint64_t held) {
         std::thread([&worker, held] { worker->WaitFor(held); }).join();
       }},
      {"the queue's release", [](auto& worker, uint64_t) {
         ReleaseQueue(*worker, zplatform::gpu::QueueHandle(fake::NewQueue()));
       }},
      {"GPUDevice.destroy",
       [](auto& worker, uint64_t) { DestroyDevice(*worker, fake::NewDevice()); }},
      {"the device's shutdown (its last reference)",
       [](auto& worker, uint64_t) { worker.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::shared_ptr<DeviceWorker> worker = StartWorker();
    std::atomic<int> ran{0};
    UntilAsleep(*worker);
    const uint64_t held = worker->Post(DeviceOnly(&ran));
    ASSERT_EQ(worker->held_jobs(), 1u);
    {
      Watchdog watchdog(c.what);
      c.wait(worker, held);
    }
    EXPECT_EQ(ran.load(), 1);
  }
}

// A submit of another device's command buffer waits for that device's finish, which it holds.
TEST_F(HeldRingTest, ASubmitWaitsForAnotherDevicesHeldFinish) {
  std::shared_ptr<DeviceWorker> other = StartWorker();
  UntilAsleep(*other);
  std::atomic<int> ran{0};
  other->Post(DeviceOnly(&ran));
  auto cell = std::make_shared<CommandBufferCell>();
  const uint64_t finish = PostEncoderFinish(*other, fake::NewCommandEncoder(), std::nullopt, cell);
  ASSERT_EQ(other->held_jobs(), 2u);
  const SubmittedCommandBuffer submitted[] = {{other.get(), cell}};
  {
    Watchdog watchdog("another device's finish");
    CollectSubmitCells(*worker_, submitted);
  }
  EXPECT_EQ(ran.load(), 1);
  EXPECT_GE(other->shared()->completed(), finish);
  EXPECT_TRUE(cell->has_value());
}

// Map and work-done promises settle only through the device thread's poll: a request posted
// behind held jobs rings them with it.
TEST_F(HeldRingTest, AsynchronousRequestsBehindHeldJobsSettle) {
  std::atomic<int> ran{0};
  UntilAsleep(*worker_);
  worker_->Post(DeviceOnly(&ran));
  Settled<WorkDoneResult> done;
  OnSubmittedWorkDone(*worker_, queue_, done.Sink());
  EXPECT_EQ(worker_->held_jobs(), 0u);
  UntilAsleep(*worker_);
  worker_->Post(DeviceOnly(&ran));
  BufferMapping mapping;
  Settled<MapAsyncResult> mapped;
  MapAsync(*worker_, fake::NewBuffer(), mapping, 1, 0, std::nullopt, mapped.Sink());
  EXPECT_EQ(worker_->held_jobs(), 0u);
  Watchdog watchdog("asynchronous requests");
  EXPECT_EQ(done.Wait(), std::nullopt);
  EXPECT_EQ(mapped.Wait(), std::nullopt);
  EXPECT_EQ(ran.load(), 2);
}

}  // namespace
}  // namespace kestrine

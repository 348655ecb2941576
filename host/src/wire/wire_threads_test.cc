// The wire's threads on the Null back end: their names, what starts them, and that the Wire's
// destructor stops and joins them.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>

#include "host/src/wire/testing/wire_fixture.h"

namespace zantrel_host::wire {
namespace {

using namespace testing;  // NOLINT: fixture helpers

// Linux lists each thread of the process under /proc/self/task, with its name in comm. Only names
// starting with "wire-" are kept, which leaves out the test's own threads; a multiset keeps
// duplicates visible.
std::multiset<std::string> ThreadNames() {
  std::multiset<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind("wire-", 0) == 0) names.insert(name);
  }
  return names;
}

class WireThreadsTest : public WireFixture {};

TEST_F(WireThreadsTest, PipeWorkersFollowTheSetting) {
  Build({{"ZANTREL_WIRE_PIPES", "3"}});
  EXPECT_EQ(ThreadNames(), (std::multiset<std::string>{"wire-pipe-0", "wire-pipe-1",
                                                         "wire-pipe-2", "wire-poll"}));
  // The exact comparison also shows that the three workers of the previous wire are gone once the
  // new one is built.
  Build({{"ZANTREL_WIRE_PIPES", "0"}});
  EXPECT_EQ(ThreadNames(), (std::multiset<std::string>{"wire-poll"}));
}

TEST_F(WireThreadsTest, WithoutWorkersACreationRunsDuringTheRecord) {
  bool ran = false;
  wire_->StartPipeJob(60, [&ran] {
    ran = true;
    return PipeJobResult{};
  });
  // Checked before AwaitPipeJob: without workers the job has already run inside StartPipeJob, on
  // this thread.
  EXPECT_TRUE(ran);
  wire_->AwaitPipeJob(60);
  EXPECT_TRUE(std::holds_alternative<zplatform::gpu::ShaderModuleHandle>(wire_->Slot(60)));
}

// One worker makes the order certain; with several, jobs could overlap. It also lets the jobs
// share a plain vector, which is read only after all five have been awaited.
TEST_F(WireThreadsTest, JobsRunInTheOrderTheyWereHandedOver) {
  Build({{"ZANTREL_WIRE_PIPES", "1"}});
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) {
    wire_->StartPipeJob(70 + i, [&order, i] {
      order.push_back(i);
      return PipeJobResult{};
    });
  }
  for (int i = 0; i < 5; ++i) wire_->AwaitPipeJob(70 + i);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(wire_->pipe_stats().jobs_finished.load(), 5u);
  // Each await counts as a wait, whether or not its job had already finished.
  EXPECT_EQ(wire_->stats().pipe_waits, 5u);
}

TEST_F(WireThreadsTest, TheFirstLargeDestructionStartsWireGc) {
  // wire-gc does not start with the wire, only with the first destruction handed to it.
  EXPECT_FALSE(wire_->gc_running());
  wire_->GcDestroy(std::move(std::get<zplatform::gpu::BufferHandle>(wire_->TakeSlot(kBufferId))),
                   kBufferId);
  EXPECT_TRUE(wire_->gc_running());
  EXPECT_EQ(ThreadNames().count("wire-gc"), 1u);
}

struct WorkDoneFlag {
  std::atomic<bool> done{false};
};

// The value is stored before the notification, since a woken waiter that still reads false goes
// back to sleep.
void OnWorkDone(WGPUQueueWorkDoneStatus, WGPUStringView, void* userdata1, void*) {
  auto* flag = static_cast<WorkDoneFlag*>(userdata1);
  flag->done.store(true);
  flag->done.notify_all();
}

TEST_F(WireThreadsTest, WirePollRunsTheCallbacksOfTheFuturesItIsGiven) {
  EXPECT_TRUE(wire_->poll_running());
  WorkDoneFlag flag;
  WGPUQueueWorkDoneCallbackInfo info{};
  // In this mode the callback runs only inside a wgpuInstanceWaitAny call. The test makes none, so
  // the flag can be set only through wire-poll.
  info.mode = WGPUCallbackMode_WaitAnyOnly;
  info.callback = &OnWorkDone;
  info.userdata1 = &flag;
  wire_->PollFuture(wgpuQueueOnSubmittedWorkDone(queue_.get(), info));
  flag.done.wait(false);
  EXPECT_TRUE(flag.done.load());
}

}  // namespace
}  // namespace zantrel_host::wire

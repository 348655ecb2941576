#include "runtime/v8_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/runtime.h"
#include "runtime/test_support.h"

namespace zrt {
namespace {

using testing::Eval;
using testing::LogOf;

// A task that notes its name and the thread it ran on.
class NotingTask final : public v8::Task {
 public:
  NotingTask(std::vector<std::string>& ran, std::string name, std::thread::id* thread = nullptr)
      : ran_(ran), name_(std::move(name)), thread_(thread) {}
  void Run() override {
    ran_.push_back(name_);
    if (thread_ != nullptr) *thread_ = std::this_thread::get_id();
  }

 private:
  std::vector<std::string>& ran_;
  std::string name_;
  std::thread::id* thread_;
};

std::unique_ptr<Runtime> MakeRuntime() {
  testing::StartTestV8();
  std::vector<Extension> extensions;
  extensions.push_back(testing::TestHostExtension());
  auto made = Runtime::Create({.extensions = std::move(extensions)});
  EXPECT_TRUE(made.ok()) << made.error().message;
  return std::move(made).value();
}

// Tasks reach the loop through the runner the engine asks the platform for, from any thread:
// a turn runs those due (a task posted by a running task included) and keeps the delayed ones
// counted until they are due and run; until one is due, nothing is.
TEST(ForegroundTasksTest, ALoopTurnRunsTheTasksThatAreDueAndCountsTheRest) {
  std::unique_ptr<Runtime> runtime = MakeRuntime();
  v8::Isolate* isolate = runtime->isolate();
  std::shared_ptr<v8::TaskRunner> runner = V8Platform().GetForegroundTaskRunner(isolate);
  std::shared_ptr<ForegroundTasks> tasks = ForegroundTasksOf(isolate);
  ASSERT_EQ(runner.get(), tasks.get());
  const uint64_t before = tasks->queued();

  std::vector<std::string> ran;
  std::thread::id ran_on;
  std::thread poster([&] {
    runner->PostTask(std::make_unique<NotingTask>(ran, "task", &ran_on));
    if (runner->NonNestableTasksEnabled()) {
      runner->PostNonNestableTask(std::make_unique<NotingTask>(ran, "non-nestable"));
    } else {
      runner->PostTask(std::make_unique<NotingTask>(ran, "non-nestable"));
    }
    runner->PostDelayedTask(std::make_unique<NotingTask>(ran, "in an hour"), 3600);
  });
  poster.join();
  EXPECT_EQ(tasks->queued(), before + 3);

  // A task that posts another: the new one runs in the same turn.
  class Chaining final : public v8::Task {
   public:
    Chaining(std::shared_ptr<v8::TaskRunner> runner, std::vector<std::string>& ran)
        : runner_(std::move(runner)), ran_(ran) {}
    void Run() override {
      ran_.push_back("chaining");
      runner_->PostTask(std::make_unique<NotingTask>(ran_, "chained"));
    }

   private:
    std::shared_ptr<v8::TaskRunner> runner_;
    std::vector<std::string>& ran_;
  };
  runner->PostTask(std::make_unique<Chaining>(runner, ran));

  ASSERT_TRUE(runtime->PollOnce().ok());
  EXPECT_EQ(ran, (std::vector<std::string>{"task", "non-nestable", "chaining", "chained"}));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  // The delayed one stays counted, and a turn finds nothing due: it does not pump.
  EXPECT_EQ(tasks->queued(), before + 1);
  EXPECT_FALSE(tasks->AnyDue());

  // A short delay: due once its time has come, and run by a turn then.
  runner->PostDelayedTask(std::make_unique<NotingTask>(ran, "soon"), 0.005);
  EXPECT_EQ(tasks->queued(), before + 2);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!tasks->AnyDue() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(tasks->AnyDue());
  // The queue's own due time may lie a moment after the one counted here.
  while (ran.back() != "soon" && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(runtime->PollOnce().ok());
  }
  EXPECT_EQ(ran.back(), "soon");
  EXPECT_EQ(tasks->queued(), before + 1);
  EXPECT_FALSE(tasks->AnyDue());
}

// The engine's own foreground tasks take the same road: the cleanup of a finalization registry
// is one, posted by the collection that found its target gone.
TEST(ForegroundTasksTest, AFinalizationRegistrysCleanupRunsOnALoopTurn) {
  std::unique_ptr<Runtime> runtime = MakeRuntime();
  EXPECT_EQ(Eval(*runtime,
                 "globalThis.registry = new FinalizationRegistry((held) => host.log(held));\n"
                 "(() => { registry.register({}, 'cleaned'); })(); 'ok'"),
            "ok");
  EXPECT_EQ(Eval(*runtime, "gc(); 'collected'"), "collected");
  EXPECT_GT(ForegroundTasksOf(runtime->isolate())->queued(), 0u);
  ASSERT_TRUE(runtime->PollOnce().ok());
  EXPECT_EQ(LogOf(*runtime), "cleaned");
}

}  // namespace
}  // namespace zrt

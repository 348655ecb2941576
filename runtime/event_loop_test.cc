/*
 * Runs small scripts on a real runtime and checks the order in which timers, promise reactions,
 * worker completions, posted tasks and checkpoint hooks take effect. Script callbacks and native
 * hooks append to one log per runtime, which a test compares with the expected sequence after a
 * blocking run, a single poll or a bare microtask checkpoint. Many tests hand the runtime a
 * virtual clock, so waiting for a timer is an exact jump of that clock; a runtime made without one
 * runs on real time. Work sent to worker threads comes back through the loop, and a gate opened by
 * the test decides when the squaring op may finish.
 */
#include "runtime/event_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "runtime/async_op.h"
#include "runtime/messages.h"
#include "runtime/runtime.h"
#include "runtime/test_support.h"

namespace zrt {
namespace {

using testing::Eval;
using ::testing::HasSubstr;
using testing::LogOf;
using testing::RunMain;
using ::testing::StartsWith;
using testing::TempDir;

// Clock ticks in one millisecond: after a 30 ms timer the virtual clock has moved by 30 * kMs =
// 30,000,000.
constexpr int64_t kMs = 1'000'000;

// Gates the asynchronous test op's workers, so a test decides when their work ends.
struct AsyncGate {
  // Shared, because several calls of the op may wait on the one gate and each worker holds its own
  // copy.
  std::shared_future<void> open;
};

// Carries the worker's outcome to the loop thread as a plain value; the V8 error or number is made
// only when the promise is settled.
enum class SquareStatus { kOk, kNegative };

// square(n) -> Promise<n * n>; rejects with RangeError for n < 0. The work runs on a worker
// that first waits for the test's gate.
void OpTestSquare(OpCall& call) {
  // The argument is read here because V8 values belong to the isolate's thread; the worker
  // receives a plain int. If the conversion throws, n is 0.
  int32_t n = call[0]->Int32Value(call.context()).FromMaybe(0);
  std::shared_future<void> gate = call.state<AsyncGate>().open;
  // The script gets its promise before the worker starts. The settling half is then moved into the
  // worker's lambda, which must be mutable so that it can be moved out again.
  PendingPromise pending = call.ReturnPromise();
  call.runtime().workers().Spawn("zrt-test-sq", [n, gate, pending = std::move(pending)]() mutable {
    gate.wait();
    SquareStatus status = n < 0 ? SquareStatus::kNegative : SquareStatus::kOk;
    // Widened before multiplying, since n * n can leave the int32 range: 50000 * 50000 is
    // 2,500,000,000, above 2,147,483,647.
    double result = static_cast<double>(n) * n;
    // Captures only the status and the number. The callback runs in a later loop turn, where the
    // settlement supplies the isolate needed to build the result.
    std::move(pending).Settle([status, result](Settlement& s) {
      switch (status) {
        case SquareStatus::kOk:
          s.Resolve(v8::Number::New(s.isolate(), result));
          break;
        case SquareStatus::kNegative:
          s.Reject(OpError::Range("negative input"));
          break;
      }
    });
  });
}

// forgotten() -> a promise whose worker ends without settling it.
void OpTestForgotten(OpCall& call) {
  PendingPromise pending = call.ReturnPromise();
  call.runtime().workers().Spawn("zrt-test-drop", [pending = std::move(pending)]() mutable {
    // Taking ownership in a local destroys the unsettled promise handle when the worker's body
    // ends. That destruction is what rejects the script's promise with msg::kAsyncOpDropped.
    PendingPromise dropped = std::move(pending);
  });
}

// Leaves building the runtime to Make, so that each test picks its clock and can install a wake
// hook before any script runs.
class EventLoopTest : public ::testing::Test {
 protected:
  // Must come before any use of runtime_. A null clock gives a runtime that waits in real time.
  void Make(zplatform::Clock* clock) {
    testing::StartTestV8();
    std::vector<Extension> extensions;
    extensions.push_back(testing::TestHostExtension());
    Extension async =
        testing::ExposeOps("async_test", "asyncOps", {"op_test_square", "op_test_forgotten"});
    // The names match those given to ExposeOps, through which scripts reach the functions as
    // asyncOps.op_test_square and asyncOps.op_test_forgotten.
    async.ops = {{"op_test_square", &OpTestSquare}, {"op_test_forgotten", &OpTestForgotten}};
    async.init_state = [this](StateStore& state) {
      // A std::promise hands out its future once, so a test may call Make only once.
      state.Put(AsyncGate{gate_.get_future().share()});
    };
    extensions.push_back(std::move(async));
    auto made = Runtime::Create({.extensions = std::move(extensions), .clock = clock});
    ASSERT_TRUE(made.ok()) << made.error().message;
    runtime_ = std::move(made).value();
  }

  // Returns an empty string when the script and all it started end without error, otherwise the
  // text of the error. The source is a module, so it may use top-level await.
  std::string Run(std::string_view source) {
    return RunMain(*runtime_, dir_.Write("main.js", source));
  }

  // Declared before runtime_, which holds a pointer to it: members are destroyed in reverse order,
  // so the runtime goes first. The same order keeps the gate and the script directory alive until
  // the workers are joined.
  zplatform::VirtualClock clock_;
  // A test that starts op_test_square has to open this before the runtime is destroyed, because
  // teardown joins a worker that may still be waiting on it.
  std::promise<void> gate_;
  TempDir dir_;
  std::unique_ptr<Runtime> runtime_;
};

TEST_F(EventLoopTest, TimersFireByDeadlineThenCreation) {
  Make(&clock_);
  int64_t start = clock_.Now();
  EXPECT_EQ(Run("host.setTimeout(() => host.log('a30'), 30);\n"
                "host.setTimeout(() => {\n"
                "  host.log('b10');\n"
                "  host.setTimeout(() => host.log('e10'), 0);\n"  // armed mid-turn: next turn
                "}, 10);\n"
                "host.setTimeout(() => host.log('c10'), 10);\n"
                "host.setTimeout(() => host.log('d0'), 0);\n"
                "host.setTimeout(() => host.log('f-neg'), -5);\n"
                "host.setTimeout(() => host.log('g-nan'), NaN);\n"),
            "");
  // A negative or NaN delay counts as 0, so d0, f-neg and g-nan share deadline 0 and keep their
  // creation order. The timer e10 is armed at 10 ms with delay 0, which makes it due at 10 like
  // c10, but it was created later and so follows it.
  EXPECT_EQ(LogOf(*runtime_), "d0,f-neg,g-nan,b10,c10,e10,a30");
  // The clock jumps from deadline to deadline and stops at the last one, 30 ms, with nothing added
  // for the turns between.
  EXPECT_EQ(clock_.Now() - start, 30 * kMs);
}

TEST_F(EventLoopTest, IntervalRepeatsUntilCancelled) {
  Make(&clock_);
  int64_t start = clock_.Now();
  EXPECT_EQ(Run("let n = 0;\n"
                "const id = host.setInterval(() => {\n"
                "  host.log('i' + ++n);\n"
                "  if (n === 3) host.clearTimer(id);\n"
                "}, 10);\n"
                "host.setTimeout(() => host.log('t25'), 25);\n"),
            "");
  // The interval fires at 10, 20 and 30 ms, with the one-shot timer between at 25. The third call
  // clears the interval from inside its own callback; without that the loop would never go idle
  // and Run would not return.
  EXPECT_EQ(LogOf(*runtime_), "i1,i2,t25,i3");
  EXPECT_EQ(clock_.Now() - start, 30 * kMs);
}

TEST_F(EventLoopTest, CancelledTimersNeverRun) {
  Make(&clock_);
  // Covers three cancellations: before the loop runs, from a callback whose victim is due at the
  // same 10 ms, and of an id that no timer has, which is ignored. The second case shows that a
  // timer already due is still checked before it is called.
  EXPECT_EQ(Run("const later = host.setTimeout(() => host.log('cancelled early'), 5);\n"
                "host.clearTimer(later);\n"
                "let second;\n"
                "host.setTimeout(() => { host.log('first'); host.clearTimer(second); }, 10);\n"
                "second = host.setTimeout(() => host.log('cancelled by first'), 10);\n"
                "host.clearTimer(12345);\n"),
            "");
  EXPECT_EQ(LogOf(*runtime_), "first");
}

TEST_F(EventLoopTest, RunUntilStopsAtItsDeadline) {
  Make(&clock_);
  auto loaded =
      runtime_->LoadMainModule(dir_.Write("main.js",
                                          "host.setTimeout(() => host.log('10'), 10);\n"
                                          "host.setTimeout(() => host.log('50'), 50);\n"));
  ASSERT_TRUE(loaded.ok());
  // Evaluation only arms the two timers; neither can fire until the loop is driven below.
  ASSERT_TRUE(runtime_->EvaluateModule(loaded.value()).ok());
  // The limit falls between the deadlines 10 and 50, so one timer fires and the loop reports the
  // other as pending.
  auto state = runtime_->RunUntil(clock_.Now() + 20 * kMs);
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state.value(), LoopState::kPending);
  EXPECT_EQ(LogOf(*runtime_), "10");
  // The clock stands at the limit, not at the last timer fired: 50 - 20 = 30 ms remain. Had it
  // stopped at 10 ms, the difference would be 40.
  EXPECT_EQ(runtime_->loop().NextTimerDeadline().value() - clock_.Now(), 30 * kMs);
  state = runtime_->RunUntilIdle();
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state.value(), LoopState::kIdle);
  EXPECT_EQ(LogOf(*runtime_), "10,50");
}

TEST_F(EventLoopTest, RealClockTimersWaitTheirDelay) {
  Make(nullptr);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Run("await new Promise((resolve) => host.setTimeout(resolve, 20));\n"
                "host.log('done');\n"),
            "");
  EXPECT_EQ(LogOf(*runtime_), "done");
  // Only a lower bound is checked, since a busy machine can wake the loop later than asked but a
  // timer must not fire early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

TEST_F(EventLoopTest, MicrotasksRunAfterEachCallback) {
  Make(&clock_);
  EXPECT_EQ(Run("host.setTimeout(() => {\n"
                "  host.log('t1');\n"
                "  Promise.resolve().then(() => host.log('m1'));\n"
                "}, 1);\n"
                "host.setTimeout(() => host.log('t2'), 1);\n"
                "Promise.resolve().then(() => host.log('top-level microtask'));\n"
                "host.log('sync');\n"),
            "");
  // Both timers are due at 1 ms, yet m1 comes between t1 and t2: the checkpoint follows each
  // callback, not each batch of due timers. The reaction queued at top level runs before any
  // timer.
  EXPECT_EQ(LogOf(*runtime_), "sync,top-level microtask,t1,m1,t2");
}

// The host calls hooks itself and then checkpoints; until then reactions wait.
TEST_F(EventLoopTest, MicrotasksWaitForTheCheckpointAfterACall) {
  Make(&clock_);
  EXPECT_EQ(Eval(*runtime_,
                 "globalThis.hook = () => {\n"
                 "  Promise.resolve().then(() => host.log('reaction'));\n"
                 "  host.log('call');\n"
                 "}; 'ok'"),
            "ok");
  {
    // Direct V8 calls need the isolate and context entered. The block ends the scope before the
    // log is read and the checkpoint is asked for.
    Runtime::Scope scope(*runtime_);
    v8::Local<v8::Context> context = runtime_->context();
    v8::Local<v8::Value> hook =
        context->Global()
            ->Get(context, v8::String::NewFromUtf8Literal(runtime_->isolate(), "hook"))
            .ToLocalChecked();
    // Returning from the outermost call does not drain the microtask queue under the explicit
    // policy, so the reaction is still queued when the log is checked next.
    ASSERT_FALSE(hook.As<v8::Function>()
                     ->Call(context, v8::Undefined(runtime_->isolate()), 0, nullptr)
                     .IsEmpty());
  }
  EXPECT_EQ(LogOf(*runtime_), "call");
  runtime_->PerformMicrotaskCheckpoint();
  EXPECT_EQ(LogOf(*runtime_), "call,reaction");
}

// Runs four failing scripts on one runtime, which also shows that the loop stays usable after
// reporting an error.
TEST_F(EventLoopTest, ErrorsEscapingCallbacksAreTheLoopsError) {
  Make(&clock_);
  struct Case {
    const char* name;
    std::string source;
    std::string expected_start;
  };
  // An Error is reported with its stack, while a thrown non-error such as 42 or 7 has no stack and
  // shows just its value. A throw inside a reaction becomes a rejection, hence the "(in promise)"
  // wording.
  const Case cases[] = {
      {"throw in a timer", "host.setTimeout(() => { throw new Error('tick failed'); }, 1);\n",
       "Uncaught Error: tick failed\n    at "},
      {"unhandled rejection", "Promise.reject(new TypeError('nobody caught'));\n",
       "Uncaught (in promise) TypeError: nobody caught\n    at "},
      {"rejection of a non-error", "Promise.reject(42);\n", "Uncaught (in promise) 42"},
      {"throw in a reaction",
       "host.setTimeout(() => Promise.resolve().then(() => { throw 7; }), 1);\n",
       "Uncaught (in promise) 7"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string main = dir_.Write("case" + std::to_string(n++) + ".js", c.source);
    std::string error = RunMain(*runtime_, main);
    // Compares the beginning only, because the stack lines that follow contain the path of the
    // temporary directory.
    EXPECT_THAT(error, StartsWith(c.expected_start)) << c.name;
  }
  std::string late =
      dir_.Write("late.js",
                 "const p = Promise.reject(new Error('handled later'));\n"
                 "Promise.resolve().then(() => p.catch(() => host.log('caught')));\n");
  // The promise is rejected with no handler, and a microtask of the same checkpoint adds one. No
  // error results, so unhandled rejections are judged after the microtasks have drained, not at
  // the moment of rejection.
  EXPECT_EQ(RunMain(*runtime_, late), "");
  EXPECT_EQ(LogOf(*runtime_), "caught");
}

TEST_F(EventLoopTest, TimerErrorNamesTheScriptPlace) {
  Make(&clock_);
  std::string main =
      dir_.Write("main.js", "host.setTimeout(() => {\n  throw new Error('x');\n}, 0);\n");
  // The throw is on the script's second line, and "new" starts at column 9, after two spaces and
  // the six characters of "throw ".
  EXPECT_EQ(RunMain(*runtime_, main), "Uncaught Error: x\n    at " + main + ":2:9");
}

// A completion posted from a worker wakes the host through the hook, and the next turn
// settles the promise; no turn ever waits for the worker.
TEST_F(EventLoopTest, AsyncCompletionWakesTheLoopAndSettlesThePromise) {
  Make(&clock_);
  // Atomic because the hook runs on the worker thread while this thread reads the count.
  std::atomic<int> wakes{0};
  std::promise<void> woken;
  runtime_->loop().SetWakeHook([&] {
    // A std::promise can be set only once, so just the first wake, where fetch_add returns 0, sets
    // it.
    if (wakes.fetch_add(1) == 0) woken.set_value();
  });
  auto loaded = runtime_->LoadMainModule(
      dir_.Write("main.js", "host.log('squared ' + await asyncOps.op_test_square(12));\n"));
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  auto evaluation = runtime_->EvaluateModule(loaded.value());
  ASSERT_TRUE(evaluation.ok());

  // The gate is still closed, so this turn must return at once with the op pending and without a
  // wake.
  auto state = runtime_->PollOnce();
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state.value(), LoopState::kPending);
  EXPECT_EQ(wakes.load(), 0);
  EXPECT_EQ(runtime_->PollEvaluation(evaluation.value()).value(), EvaluationState::kPending);

  gate_.set_value();
  // PollOnce does not wait for workers, so the test waits for the hook, which signals that the
  // completion is in the queue. The 30 seconds only keep a lost wake from hanging the test.
  ASSERT_EQ(woken.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(wakes.load(), 1);
  state = runtime_->PollOnce();
  ASSERT_TRUE(state.ok());
  // One turn is enough: it settles the promise with 12 * 12 = 144, and the microtasks that follow
  // resume the module after its await and let it finish.
  EXPECT_EQ(state.value(), LoopState::kIdle);
  EXPECT_EQ(LogOf(*runtime_), "squared 144");
  EXPECT_EQ(runtime_->PollEvaluation(evaluation.value()).value(), EvaluationState::kFinished);
}

TEST_F(EventLoopTest, BlockingRunWaitsForCompletionsAndRejectsThroughTheRegistry) {
  Make(nullptr);
  // Opened before Run, which blocks this thread until the workers' completions have arrived;
  // nobody else could open the gate meanwhile.
  gate_.set_value();
  EXPECT_EQ(Run("const results = await Promise.allSettled([\n"
                "  asyncOps.op_test_square(7), asyncOps.op_test_square(-1),\n"
                "  asyncOps.op_test_forgotten()]);\n"
                "for (const r of results) {\n"
                "  host.log(r.status === 'fulfilled' ? r.value\n"
                "    : `${r.reason instanceof RangeError ? 'RangeError' : r.reason.name}: "
                "${r.reason.message}`);\n"
                "}\n"),
            "");
  // Promise.allSettled keeps the order of its arguments, so the log is the same whichever worker
  // ends first.
  EXPECT_EQ(LogOf(*runtime_),
            "49,RangeError: negative input,Error: " + std::string(msg::kAsyncOpDropped));
}

// A run may end with work outstanding (the host exits on a frame limit); teardown drops it.
TEST_F(EventLoopTest, RuntimeGoesWithTimersAndOpsOutstanding) {
  Make(&clock_);
  // A plain int suffices: it is read only after the runtime's destruction has joined the worker
  // that may change it.
  int wakes = 0;
  runtime_->loop().SetWakeHook([&] { ++wakes; });
  auto loaded = runtime_->LoadMainModule(
      dir_.Write("main.js",
                 "host.setInterval(() => {}, 5);\n"
                 "asyncOps.op_test_square(3).then(() => host.log('never'));\n"));
  ASSERT_TRUE(loaded.ok());
  ASSERT_TRUE(runtime_->EvaluateModule(loaded.value()).ok());
  ASSERT_EQ(runtime_->PollOnce().value(), LoopState::kPending);
  // Without this, the teardown below would join a worker still blocked on the gate.
  gate_.set_value();
  runtime_.reset();  // joins the worker; its completion is posted or dropped, never run
  // Either 0 or 1, depending on whether the worker posts before or after the loop shuts down.
  EXPECT_LE(wakes, 1);
}

}  // namespace
}  // namespace zrt

namespace zrt {
namespace {

// Tasks posted from another thread run on the loop thread, in order, each followed by the
// microtasks it queued; once the loop has shut down they are dropped unrun.
TEST(EventLoopTasks, PlainTasksRunOnTheLoopThreadInPostOrder) {
  testing::StartTestV8();
  std::vector<Extension> extensions;
  extensions.push_back(testing::TestHostExtension());
  auto made = Runtime::Create({.extensions = std::move(extensions)});
  ASSERT_TRUE(made.ok()) << made.error().message;
  std::unique_ptr<Runtime> runtime = std::move(made).value();
  // Shared ownership lets the queue outlive the runtime, so the late Post at the end still has a
  // valid object to call.
  std::shared_ptr<CompletionQueue> queue = runtime->loop().completion_queue();

  std::vector<std::string> ran;
  std::thread::id loop_thread = std::this_thread::get_id();
  std::thread poster([&] {
    for (const char* name : {"a", "b"}) {
      // The name is copied because the loop variable changes before the task runs; the log and the
      // thread id outlive the tasks and are captured by reference.
      queue->Post({.task = [&ran, &loop_thread, name, rt = runtime.get()] {
        EXPECT_EQ(std::this_thread::get_id(), loop_thread);
        ran.push_back(name);
        // A microtask queued by the task runs before the next task.
        Runtime::Scope scope(*rt);
        rt->isolate()->EnqueueMicrotask(
            [](void* data) { static_cast<std::vector<std::string>*>(data)->push_back("m"); },
            &ran);
      }});
    }
  });
  // Joining first guarantees that both tasks are queued, so a single turn runs them both and no
  // other thread is active while the results are read.
  poster.join();
  ASSERT_TRUE(runtime->PollOnce().ok());
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "m", "b", "m"}));

  runtime.reset();
  bool late_ran = false;
  queue->Post({.task = [&late_ran] { late_ran = true; }});
  EXPECT_FALSE(late_ran);
}

}  // namespace
}  // namespace zrt

namespace zrt {
namespace {

// The checkpoint hooks of these tests write into the script's own log, so the log shows where
// they ran among the callbacks and microtasks.
void LogHook(v8::Isolate* isolate, void* data) {
  // Finds the log through the isolate, so the function needs no state of its own. The data is a C
  // string that must live as long as the hook stays registered; the tests pass literals.
  Runtime::From(isolate).state().Get<testing::TestLog>().lines.emplace_back(
      static_cast<const char*>(data));
}

// checkpoint() from script: a microtask checkpoint asked for by a running microtask.
void OpTestCheckpoint(OpCall& call) { call.runtime().loop().PerformMicrotaskCheckpoint(); }

// Builds the runtime in SetUp, so hooks can be added at once. The clock is declared before the
// runtime that points to it and therefore outlives it.
class CheckpointHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::StartTestV8();
    std::vector<Extension> extensions;
    extensions.push_back(testing::TestHostExtension());
    Extension ops = testing::ExposeOps("checkpoint_test", "ops", {"op_test_checkpoint"});
    ops.ops = {{"op_test_checkpoint", &OpTestCheckpoint}};
    extensions.push_back(std::move(ops));
    auto made = Runtime::Create({.extensions = std::move(extensions), .clock = &clock_});
    ASSERT_TRUE(made.ok()) << made.error().message;
    runtime_ = std::move(made).value();
  }

  zplatform::VirtualClock clock_;
  std::unique_ptr<Runtime> runtime_;
};

// Every checkpoint, the host's and each one of a loop turn, runs the hooks after its
// microtasks, in the order they were added.
TEST_F(CheckpointHookTest, HooksFollowEveryCheckpointAfterItsMicrotasksInTheOrderAdded) {
  // One function registered with different data makes two separate entries. The cast only fits the
  // void* parameter, as LogHook does not write through it.
  runtime_->loop().AddCheckpointHook(&LogHook, const_cast<char*>("A"));
  runtime_->loop().AddCheckpointHook(&LogHook, const_cast<char*>("B"));
  EXPECT_EQ(Eval(*runtime_,
                 "Promise.resolve().then(() => host.log('m1'));\n"
                 "host.setTimeout(() => {\n"
                 "  host.log('t');\n"
                 "  Promise.resolve().then(() => host.log('m2'));\n"
                 "}, 0);\n"
                 "host.log('s'); 'ok'"),
            "ok");
  EXPECT_EQ(LogOf(*runtime_), "s");  // no checkpoint yet: the policy is explicit
  // Drains m1 and then runs the hooks. The timer does not fire although its delay is 0, because a
  // checkpoint is not a loop turn.
  runtime_->PerformMicrotaskCheckpoint();
  EXPECT_EQ(LogOf(*runtime_), "s,m1,A,B");
  ASSERT_TRUE(runtime_->PollOnce().ok());
  // The timer's checkpoint, then the turn's own.
  EXPECT_EQ(LogOf(*runtime_), "s,m1,A,B,t,m2,A,B,A,B");
}

// The engine ignores a checkpoint asked for while microtasks run; so do the hooks, which run
// once, after the microtask queued behind the request.
TEST_F(CheckpointHookTest, ACheckpointAskedForByAMicrotaskRunsNothing) {
  runtime_->loop().AddCheckpointHook(&LogHook, const_cast<char*>("H"));
  EXPECT_EQ(Eval(*runtime_,
                 "Promise.resolve().then(() => {\n"
                 "  host.log('m1');\n"
                 "  Promise.resolve().then(() => host.log('m2'));\n"
                 "  ops.op_test_checkpoint();\n"
                 "  host.log('after');\n"
                 "}); 'ok'"),
            "ok");
  runtime_->PerformMicrotaskCheckpoint();
  // If the nested request had run microtasks, m2 would stand before "after"; if it had run hooks,
  // an extra H would appear there.
  EXPECT_EQ(LogOf(*runtime_), "m1,after,m2,H");
}

// A hook added by a hook waits for the next checkpoint; one removed by a hook runs no more, not
// even later in the same checkpoint. A removal takes the earliest entry of that function and
// data only.
TEST_F(CheckpointHookTest, AHookAddedByAHookWaitsForTheNextCheckpointAndOneRemovedRunsNoMore) {
  struct Swap {
    EventLoop* loop;
    int runs = 0;
  };
  // Static, so that the lambda can use it without a capture and still convert to a plain function
  // pointer. It is assigned afresh below because a static outlives the runtime whose loop it
  // points to.
  static Swap swap;
  swap = Swap{&runtime_->loop()};
  auto swapping = [](v8::Isolate* isolate, void* data) {
    LogHook(isolate, data);
    // Only the first run changes the list; later runs just log.
    if (swap.runs++ > 0) return;
    // Removes itself and the later "B", adds "C".
    swap.loop->RemoveCheckpointHook(&LogHook, const_cast<char*>("S"));
    swap.loop->RemoveCheckpointHook(&LogHook, const_cast<char*>("B"));
    swap.loop->AddCheckpointHook(&LogHook, const_cast<char*>("C"));
  };
  EventLoop& loop = runtime_->loop();
  loop.AddCheckpointHook(&LogHook, const_cast<char*>("A"));
  loop.AddCheckpointHook(swapping, const_cast<char*>("S"));
  // Same data as the entry above but a different function. Removing LogHook with "S" takes this
  // entry and leaves the swapping one registered.
  loop.AddCheckpointHook(&LogHook, const_cast<char*>("S"));
  loop.AddCheckpointHook(&LogHook, const_cast<char*>("B"));
  loop.AddCheckpointHook(&LogHook, const_cast<char*>("B"));
  runtime_->PerformMicrotaskCheckpoint();
  // This "S" comes from the swapping hook. It removed the plain "S" and the first "B" before their
  // turn, so the second "B" still runs, while "C" has to wait.
  EXPECT_EQ(LogOf(*runtime_), "A,S,B");
  runtime_->PerformMicrotaskCheckpoint();
  EXPECT_EQ(LogOf(*runtime_), "A,S,B,A,S,B,C");
  loop.RemoveCheckpointHook(swapping, const_cast<char*>("S"));
  loop.RemoveCheckpointHook(&LogHook, const_cast<char*>("A"));
  // No entry matches this pair, so the list stays as it is.
  loop.RemoveCheckpointHook(&LogHook, const_cast<char*>("nothing"));
  runtime_->PerformMicrotaskCheckpoint();
  EXPECT_EQ(LogOf(*runtime_), "A,S,B,A,S,B,C,B,C");
}

}  // namespace
}  // namespace zrt

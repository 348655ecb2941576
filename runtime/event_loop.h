// The runtime's event loop, on the main thread. One turn (PollOnce) never waits: it settles
// the promises of completed asynchronous ops, runs due timers, starts queued dynamic imports,
// pumps V8's own foreground tasks and runs microtasks (a checkpoint after every callback).
// Errors that escape a callback (a throw in a timer, a rejection nobody handles) end the turn
// as the loop's error, rendered for the user.
#pragma once

#include <v8-function.h>
#include <v8-persistent-handle.h>
#include <v8-promise.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "platform/clock/clock.h"
#include "runtime/async_op.h"
#include "runtime/completion_queue.h"
#include "runtime/timer_queue.h"

namespace zrt {

class ForegroundTasks;
class Runtime;

enum class LoopState {
  kIdle,     // nothing left that could run a callback later
  kPending,  // timers, async ops or dynamic imports are outstanding
};

class EventLoop {
 public:
  EventLoop(Runtime& runtime, zplatform::Clock& clock);
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  ~EventLoop();

  // One non-waiting turn.
  zb::Result<LoopState> PollOnce();
  // The same inside the caller's Runtime::Scope (a host's frame), which it then need not enter.
  zb::Result<LoopState> PollOnceInScope();
  // Turns until idle, an error, or `deadline` (clock ticks) has passed, sleeping between turns
  // until the next timer or a completion.
  zb::Result<LoopState> RunUntil(int64_t deadline);
  zb::Result<LoopState> RunUntilIdle();

  bool HasPendingWork() const;
  std::optional<int64_t> NextTimerDeadline() const { return timers_.NextDeadline(); }
  // Called from worker threads after each posted completion; the host wakes its own wait.
  void SetWakeHook(std::function<void()> hook) { completions_->SetWakeHook(std::move(hook)); }
  // The queue other threads post plain tasks to (`Completion::task`); it outlives the loop and
  // drops what is posted once the loop has shut down.
  const std::shared_ptr<CompletionQueue>& completion_queue() const { return completions_; }
  zplatform::Clock& clock() const { return clock_; }

  // Timers, for the web layer's setTimeout/setInterval. The delay is in milliseconds; NaN
  // and negative delays count as 0. The callback is called with no arguments.
  TimerQueue::TimerId StartTimer(v8::Local<v8::Function> callback, double delay_ms, bool repeat);
  void CancelTimer(TimerQueue::TimerId id);

  // Creates the promise of an asynchronous op and the token that settles it.
  PendingPromise CreatePending(v8::Local<v8::Promise>* promise);

  // Promise rejection tracking, fed by the isolate's rejection callback.
  void OnPromiseReject(v8::PromiseRejectMessage& message);
  // The promise's rejection is reported by its owner (a module evaluation), not by the loop.
  void ForgetRejection(v8::Local<v8::Promise> promise);

  // Runs the microtasks, then the checkpoint hooks. Asked for while microtasks run (a microtask
  // that reaches the host), it does nothing, hooks included: they follow the checkpoint that
  // runs the queue.
  void PerformMicrotaskCheckpoint();

  // Work that follows every microtask checkpoint of the runtime (the loop's after each callback,
  // the host's after each hook, the runtime's own), on the loop thread inside the isolate, in
  // the order added. The runtime performs every checkpoint itself (its microtask policy is
  // explicit), so its hooks need not be the engine's completion callbacks, which the engine
  // copies into a fresh list at every checkpoint. A hook added by a hook runs from the next
  // checkpoint on; one removed runs no more from the removal on.
  using CheckpointHook = void (*)(v8::Isolate* isolate, void* data);
  void AddCheckpointHook(CheckpointHook hook, void* data = nullptr);
  // Removes the earliest hook added with the same function and data, if any.
  void RemoveCheckpointHook(CheckpointHook hook, void* data = nullptr);

  // Refuses new completions and releases every script handle; the runtime calls it before the
  // isolate goes.
  void Shutdown();

 private:
  void SettleCompletions();
  zb::Status RunDueTimers();
  zb::Status TakeUnhandledRejection();
  void PumpPlatformTasks();
  void WaitForWork(int64_t deadline);
  void RunCheckpointHooks(v8::Isolate* isolate);

  Runtime& runtime_;
  zplatform::Clock& clock_;
  std::shared_ptr<ForegroundTasks> foreground_tasks_;
  TimerQueue timers_;
  std::unordered_map<TimerQueue::TimerId, v8::Global<v8::Function>> timer_callbacks_;
  std::shared_ptr<CompletionQueue> completions_ = std::make_shared<CompletionQueue>();
  std::unordered_map<uint64_t, v8::Global<v8::Promise::Resolver>> pending_promises_;
  uint64_t next_promise_id_ = 1;
  struct Rejection {
    v8::Global<v8::Promise> promise;
    v8::Global<v8::Value> reason;
  };
  std::vector<Rejection> rejections_;
  struct HookEntry {
    CheckpointHook hook;  // null once removed during a run of the hooks
    void* data;
  };
  std::vector<HookEntry> checkpoint_hooks_;
  int hook_runs_ = 0;  // runs of the hooks under way (a hook may perform a checkpoint)
  bool hooks_removed_ = false;
  bool in_checkpoint_ = false;  // the engine is running microtasks
};

}  // namespace zrt

/*
 * Drives timers, promise settlement, microtasks and checkpoint hooks for one runtime. PollOnce
 * enters the runtime's scope and PollOnceInScope does a single turn; RunUntil repeats turns and
 * lets WaitForWork sleep in between. Other threads reach the loop through the shared completion
 * queue, whose entries find their promise by id, while the timers, promises and rejections are
 * kept without locks for the loop's own thread. Shutdown has to run while the isolate is alive,
 * because it releases script handles.
 */
#include "runtime/event_loop.h"

#include <v8-exception.h>
#include <v8-isolate.h>
#include <v8-primitive.h>

#include <algorithm>
#include <limits>

#include "runtime/error_render.h"
#include "runtime/messages.h"
#include "runtime/module_map.h"
#include "runtime/runtime.h"
#include "runtime/v8_process.h"

namespace zrt {
namespace {

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

int64_t MillisecondsToTicks(double ms) {
  if (!(ms > 0)) return 0;  // NaN too
  double ticks = ms * (static_cast<double>(zplatform::kClockFrequency) / 1000.0);
  // As a double, kNever rounds up to 2^63, so this test catches each value that the cast below
  // could not hold, infinity included. Fractions of a tick are cut off.
  if (ticks >= static_cast<double>(kNever)) return kNever;
  return static_cast<int64_t>(ticks);
}

zb::Error ScriptError(std::string rendering) {
  return zb::MakeError(zb::ErrorKind::kInvalidInput, std::move(rendering));
}

}  // namespace

EventLoop::EventLoop(Runtime& runtime, zplatform::Clock& clock)
    : runtime_(runtime), clock_(clock), foreground_tasks_(ForegroundTasksOf(runtime.isolate())) {}

// The queue is shared and may outlive the loop, so it is closed here even if Shutdown has already
// done so.
EventLoop::~EventLoop() { completions_->Close(); }

void EventLoop::Shutdown() {
  completions_->Close();
  timer_callbacks_.clear();
  pending_promises_.clear();
  rejections_.clear();
}

bool EventLoop::HasPendingWork() const {
  return !timers_.empty() || !pending_promises_.empty() || completions_->HasPending() ||
         runtime_.modules().HasPendingDynamicImports();
}

void EventLoop::PerformMicrotaskCheckpoint() {
  if (in_checkpoint_) return;
  v8::Isolate* isolate = runtime_.isolate();
  in_checkpoint_ = true;
  isolate->PerformMicrotaskCheckpoint();
  in_checkpoint_ = false;
  // The flag is down again by now, so a hook may perform a checkpoint of its own, which starts a
  // nested run of the hooks.
  if (!checkpoint_hooks_.empty()) RunCheckpointHooks(isolate);
}

void EventLoop::RunCheckpointHooks(v8::Isolate* isolate) {
  // The count is fixed before the first hook, so hooks added during the run wait for the next one.
  // Indexes stay valid because entries are not erased while a run is under way.
  const size_t count = checkpoint_hooks_.size();
  ++hook_runs_;
  for (size_t i = 0; i < count; ++i) {
    // By value: a hook that adds one may move the list.
    const HookEntry entry = checkpoint_hooks_[i];
    if (entry.hook != nullptr) entry.hook(isolate, entry.data);
  }
  // Only the outermost run drops the blanked entries. When a nested run ends, the counter goes
  // from 2 to 1 and the outer loop is still indexing the list.
  if (--hook_runs_ == 0 && hooks_removed_) {
    std::erase_if(checkpoint_hooks_, [](const HookEntry& e) { return e.hook == nullptr; });
    hooks_removed_ = false;
  }
}

void EventLoop::AddCheckpointHook(CheckpointHook hook, void* data) {
  checkpoint_hooks_.push_back(HookEntry{hook, data});
}

void EventLoop::RemoveCheckpointHook(CheckpointHook hook, void* data) {
  auto it = std::find_if(checkpoint_hooks_.begin(), checkpoint_hooks_.end(),
                         [&](const HookEntry& e) { return e.hook == hook && e.data == data; });
  if (it == checkpoint_hooks_.end()) return;
  if (hook_runs_ == 0) {
    checkpoint_hooks_.erase(it);
    return;
  }
  it->hook = nullptr;
  hooks_removed_ = true;
}

zb::Result<LoopState> EventLoop::PollOnce() {
  Runtime::Scope scope(runtime_);
  return PollOnceInScope();
}

zb::Result<LoopState> EventLoop::PollOnceInScope() {
  SettleCompletions();
  // An error ends the turn here, leaving imports, platform tasks and rejections to a later turn.
  TRY(RunDueTimers());
  runtime_.modules().ProcessDynamicImports();
  PumpPlatformTasks();
  PerformMicrotaskCheckpoint();
  // Comes after the checkpoint because a microtask may still attach a handler, which takes the
  // rejection off the list.
  TRY(TakeUnhandledRejection());
  return HasPendingWork() ? LoopState::kPending : LoopState::kIdle;
}

zb::Result<LoopState> EventLoop::RunUntil(int64_t deadline) {
  for (;;) {
    LoopState state;
    TRY_ASSIGN(state, PollOnce());
    // The test follows the turn, so one turn runs even if the deadline has already passed.
    if (state == LoopState::kIdle || clock_.Now() >= deadline) return state;
    WaitForWork(deadline);
  }
}

zb::Result<LoopState> EventLoop::RunUntilIdle() { return RunUntil(kNever); }

void EventLoop::WaitForWork(int64_t deadline) {
  if (completions_->HasPending() || runtime_.modules().HasPendingDynamicImports()) return;
  std::optional<int64_t> wake = timers_.NextDeadline();
  // The earlier time wins: a timer at 500 and a deadline of 300 give 300. With no timer and no
  // deadline, `wake` stays empty and the wait below has no time limit.
  if (deadline != kNever) wake = std::min(wake.value_or(kNever), deadline);
  if (!pending_promises_.empty()) {
    std::optional<int64_t> timeout;
    // A wake time already passed gives 0, not a negative wait: 100 at time 130 would otherwise be
    // -30.
    if (wake) timeout = std::max<int64_t>(0, *wake - clock_.Now());
    if (completions_->Wait(timeout)) return;
  }
  // Moves a virtual clock to the deadline; a no-op once a real clock has passed it.
  if (wake) clock_.SleepUntil(*wake);
}

void EventLoop::SettleCompletions() {
  v8::Isolate* isolate = runtime_.isolate();
  for (Completion& completion : completions_->TakeAll()) {
    if (completion.task) {
      v8::HandleScope handles(isolate);
      completion.task();
      PerformMicrotaskCheckpoint();
      continue;
    }
    auto it = pending_promises_.find(completion.promise_id);
    // An id that is no longer in the map is skipped, so a promise is settled at most once.
    if (it == pending_promises_.end()) continue;
    v8::HandleScope handles(isolate);
    v8::Local<v8::Promise::Resolver> resolver = it->second.Get(isolate);
    // Erased before settling, which can run script that adds promises and so invalidates `it`. The
    // local handle keeps the resolver alive.
    pending_promises_.erase(it);
    Settlement settlement(runtime_, resolver);
    completion.settle(settlement);
    PerformMicrotaskCheckpoint();
  }
}

zb::Status EventLoop::RunDueTimers() {
  // Most turns of a frame loop have no timer: they skip the clock read.
  if (timers_.empty()) return zb::Ok();
  v8::Isolate* isolate = runtime_.isolate();
  v8::Local<v8::Context> context = runtime_.context();
  // Time and sequence number are read once, before the first callback, so that a timer started by
  // a callback with delay 0 waits for a later turn instead of prolonging this one.
  int64_t now = clock_.Now();
  uint64_t armed_before = timers_.NextSequence();
  while (auto id = timers_.TakeNextDue(now, armed_before)) {
    auto it = timer_callbacks_.find(*id);
    if (it == timer_callbacks_.end()) continue;
    v8::HandleScope handles(isolate);
    v8::Local<v8::Function> callback = it->second.Get(isolate);
    // Done before the call, since the callback may start or cancel timers and invalidate `it`. A
    // repeating timer is still armed and keeps its entry.
    if (!timers_.IsArmed(*id)) timer_callbacks_.erase(it);  // a one-shot timer's last call
    v8::TryCatch try_catch(isolate);
    callback->Call(context, v8::Undefined(isolate), 0, nullptr).IsEmpty();
    if (try_catch.HasCaught()) return ScriptError(RenderCaught(isolate, context, try_catch));
    PerformMicrotaskCheckpoint();
  }
  return zb::Ok();
}

void EventLoop::PumpPlatformTasks() { RunForegroundTasks(runtime_.isolate(), *foreground_tasks_); }

// Reports the oldest rejection and drops the others, so several in one turn give a single error.
zb::Status EventLoop::TakeUnhandledRejection() {
  if (rejections_.empty()) return zb::Ok();
  v8::Isolate* isolate = runtime_.isolate();
  v8::HandleScope handles(isolate);
  v8::Local<v8::Value> reason = rejections_.front().reason.Get(isolate);
  // Cleared once the reason is in a local handle and before it is described: describing can run
  // script, and rejections caused by that stay listed for the next check.
  rejections_.clear();
  std::string text(msg::kUncaughtInPromise);
  text += DescribeException(isolate, runtime_.context(), reason,
                            v8::Exception::CreateMessage(isolate, reason));
  return ScriptError(std::move(text));
}

TimerQueue::TimerId EventLoop::StartTimer(v8::Local<v8::Function> callback, double delay_ms,
                                          bool repeat) {
  TimerQueue::TimerId id = timers_.Add(clock_.Now(), MillisecondsToTicks(delay_ms), repeat);
  timer_callbacks_.emplace(id, v8::Global<v8::Function>(runtime_.isolate(), callback));
  return id;
}

// A timer's own callback may call this, because RunDueTimers holds the function in a local handle
// and no longer uses its iterator. An id without an entry leaves the callback map as it is.
void EventLoop::CancelTimer(TimerQueue::TimerId id) {
  timers_.Cancel(id);
  timer_callbacks_.erase(id);
}

// The resolver stays in the map under a new id, and the token is given just the queue and that id,
// not a script handle. The promise is returned as a local, so the caller needs an open handle
// scope.
PendingPromise EventLoop::CreatePending(v8::Local<v8::Promise>* promise) {
  v8::Isolate* isolate = runtime_.isolate();
  v8::Local<v8::Promise::Resolver> resolver =
      v8::Promise::Resolver::New(runtime_.context()).ToLocalChecked();
  uint64_t id = next_promise_id_++;
  pending_promises_.emplace(id, v8::Global<v8::Promise::Resolver>(isolate, resolver));
  *promise = resolver->GetPromise();
  return PendingPromise(completions_, id);
}

void EventLoop::OnPromiseReject(v8::PromiseRejectMessage& message) {
  v8::Isolate* isolate = runtime_.isolate();
  v8::Local<v8::Promise> promise = message.GetPromise();
  switch (message.GetEvent()) {
    case v8::kPromiseRejectWithNoHandler:
      // Only noted for now, since a handler may still be attached before the turn ends.
      rejections_.push_back(Rejection{v8::Global<v8::Promise>(isolate, promise),
                                      v8::Global<v8::Value>(isolate, message.GetValue())});
      break;
    case v8::kPromiseHandlerAddedAfterReject:
      ForgetRejection(promise);
      break;
    // Settling a promise a second time has no effect in script, so it is not reported.
    case v8::kPromiseRejectAfterResolved:
    case v8::kPromiseResolveAfterResolved:
      break;
  }
}

void EventLoop::ForgetRejection(v8::Local<v8::Promise> promise) {
  v8::Isolate* isolate = runtime_.isolate();
  // Comparing handles with == compares the objects they refer to, so a fresh local still matches
  // the stored promise.
  std::erase_if(rejections_,
                [&](const Rejection& r) { return r.promise.Get(isolate) == promise; });
}

}  // namespace zrt

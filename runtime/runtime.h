// A JavaScript runtime: one V8 isolate with one context, a CppHeap for native objects, the
// extensions' ops and built-in modules, the module loader, per-runtime state and the event
// loop. It lives on one thread (the main thread) from creation to destruction.
//
// Typical use by a host:
//
//   auto runtime = zrt::Runtime::Create({.extensions = ...});     // evaluates entry modules
//   auto main = runtime->LoadMainModule(url);                    // reads, compiles, links
//   auto evaluation = runtime->EvaluateModule(*main);            // runs the top-level code
//   per frame: runtime->PollOnce(); runtime->PollEvaluation(*evaluation);
#pragma once

#include <v8-context.h>
#include <v8-isolate.h>
#include <v8-local-handle.h>
#include <v8-persistent-handle.h>
#include <v8-promise.h>
#include <v8-script.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "runtime/error_registry.h"
#include "runtime/event_loop.h"
#include "runtime/extension.h"
#include "runtime/fast_op_errors.h"
#include "runtime/module_loader.h"
#include "runtime/module_map.h"
#include "runtime/state_store.h"
#include "runtime/workers.h"

namespace v8 {
class CppHeap;
}

namespace zplatform {
class Clock;
}

namespace zrt {

struct RuntimeOptions {
  // Registered after the layer's core extension, in this order.
  std::vector<Extension> extensions;
  // Null: the file-system loader (file: modules only).
  std::unique_ptr<ModuleLoader> module_loader = nullptr;
  // Null: the process's system clock. Timers read it and the blocking runs sleep on it.
  zplatform::Clock* clock = nullptr;
};

// A user module that is loaded and linked, ready to evaluate. Plain data: it may outlive the
// runtime, which keeps the module itself.
struct LoadedModule {
  std::string url;
};

enum class EvaluationState {
  kPending,   // waiting on a top-level await
  kFinished,  // done without error
};

// The completion of a module's evaluation; plain data like LoadedModule.
struct ModuleEvaluation {
  std::string url;
  uint64_t id = 0;
};

class Runtime {
 public:
  // Starts V8 if needed, then builds the runtime and evaluates the extensions' entry modules
  // in order. A failure here is a fault of the extensions, rendered in the error.
  static zb::Result<std::unique_ptr<Runtime>> Create(RuntimeOptions options);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The runtime that owns `isolate`.
  static Runtime& From(v8::Isolate* isolate);

  // Enters the isolate, a handle scope and the context for the lifetime of the scope.
  class Scope {
   public:
    explicit Scope(Runtime& runtime);
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    v8::Isolate::Scope isolate_scope_;
    v8::HandleScope handle_scope_;
    v8::Local<v8::Context> context_;
    v8::Context::Scope context_scope_;
  };

  v8::Isolate* isolate() const { return isolate_; }
  // Needs an open handle scope.
  v8::Local<v8::Context> context() const { return context_.Get(isolate_); }
  v8::CppHeap& cpp_heap() const { return *cpp_heap_; }
  StateStore& state() { return state_; }
  EventLoop& loop() { return *loop_; }
  ErrorRegistry& errors() { return errors_; }
  ModuleMap& modules() { return *modules_; }
  Workers& workers() { return workers_; }
  FastOpErrors& fast_op_errors() { return fast_op_errors_; }

  // Reads the module at `url` and its static imports, compiles and links them. A missing
  // file, a syntax error or a failed import is an error with its rendering as message.
  zb::Result<LoadedModule> LoadMainModule(std::string_view url);
  // Runs the module's synchronous top-level code now; the returned evaluation completes when
  // its top-level awaits have.
  zb::Result<ModuleEvaluation> EvaluateModule(const LoadedModule& module);
  // Checks an evaluation without waiting. Its error is the rendering of what the module threw,
  // or of a top-level await that can never settle because the loop has run out of work.
  zb::Result<EvaluationState> PollEvaluation(const ModuleEvaluation& evaluation);

  // Event loop shorthands.
  zb::Result<LoopState> PollOnce() { return loop_->PollOnce(); }
  zb::Result<LoopState> RunUntilIdle() { return loop_->RunUntilIdle(); }
  zb::Result<LoopState> RunUntil(int64_t deadline) { return loop_->RunUntil(deadline); }
  // Enters the isolate and the context itself: code resumed after an await may compile, which
  // needs a current isolate.
  void PerformMicrotaskCheckpoint() {
    Scope scope(*this);
    loop_->PerformMicrotaskCheckpoint();
  }

  // Runs `hook` once while the runtime is destroyed, in the isolate: after the final collection
  // of native objects (whose destructors may leave work behind that needs the isolate) and
  // before the isolate is disposed. Hooks run in the order they were added.
  void AddTeardownHook(std::function<void()> hook) { teardown_hooks_.push_back(std::move(hook)); }

  // For a runtime whose thread runs it for the thread's whole life (the host's script runtime):
  // enters the isolate on the calling thread until the runtime goes, so that the scopes of its
  // frames and hooks only count their entries, where a first entry makes a record in the engine
  // (and takes a lock) every time. No other thread may enter the isolate, and every isolate this
  // thread enters afterwards must have left it by the time this runtime goes: entries nest, and
  // the destructor stops the process when they do not. A second call does nothing.
  void StayEntered();

  // For a runtime the process ends right after: the destructor still does everything a script,
  // a native object or the GPU can tell (workers joined, state released, the native heap's
  // finalisers and the teardown hooks run) but leaves the engine's heap, and the allocator its
  // array buffers use, to the process's exit. Disposing the isolate unmaps every page of its
  // heap one by one, which the exit does at once.
  void LeaveHeapToProcessExit() { leave_heap_to_exit_ = true; }

 private:
  Runtime() = default;
  zb::Status Init(RuntimeOptions options);
  zb::Status RegisterExtensions();
  zb::Status EvaluateEntryPoints();
  static void OnPromiseReject(v8::PromiseRejectMessage message);

  // The destructor releases every script handle before it disposes the isolate; members are
  // declared so that the allocator outlives everything that holds array buffer memory.
  std::unique_ptr<v8::ArrayBuffer::Allocator> allocator_;
  std::unique_ptr<v8::CppHeap> cpp_heap_;
  v8::Isolate* isolate_ = nullptr;
  v8::Global<v8::Context> context_;
  std::vector<Extension> extensions_;
  std::unique_ptr<ModuleLoader> loader_;
  std::vector<std::unique_ptr<OpSlot>> op_slots_;
  StateStore state_;
  ErrorRegistry errors_;
  FastOpErrors fast_op_errors_;
  std::unique_ptr<ModuleMap> modules_;
  std::unique_ptr<EventLoop> loop_;
  std::unordered_map<uint64_t, v8::Global<v8::Promise>> evaluations_;
  uint64_t next_evaluation_id_ = 1;
  std::vector<std::function<void()>> teardown_hooks_;
  bool leave_heap_to_exit_ = false;
  bool stays_entered_ = false;
  Workers workers_;
};

}  // namespace zrt

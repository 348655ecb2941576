/*
 * Builds, drives and tears down one V8 isolate with its context, module map and event loop. Create
 * sets up the engine, lets each extension fill the state store, registers ops and classes as
 * exports, then evaluates entry points. A host then loads a module, evaluates it and polls the
 * resulting promise by id. Op calls from script enter through SlowEntry, which finds its runtime
 * through the function's data. Teardown order matters throughout, because handles must go before
 * the heaps they point into.
 */
#include "runtime/runtime.h"

#include <v8-cppgc.h>
#include <v8-exception.h>
#include <v8-external.h>
#include <v8-function.h>
#include <v8-microtask-queue.h>
#include <v8-primitive.h>
#include <v8-template.h>

#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include "platform/clock/clock.h"
#include "runtime/core_extension.h"
#include "runtime/error_render.h"
#include "runtime/messages.h"
#include "runtime/v8_process.h"
#include "runtime/wrapper.h"

namespace zrt {
namespace {

constexpr uint32_t kRuntimeDataSlot = 0;

// The length is passed explicitly, so `text` need not be null-terminated. ToLocalChecked aborts if
// V8 cannot make the string.
v8::Local<v8::String> Utf8(v8::Isolate* isolate, std::string_view text) {
  return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal,
                                 static_cast<int>(text.size()))
      .ToLocalChecked();
}

zb::Error Internal(std::string message) {
  return zb::MakeError(zb::ErrorKind::kInternal, std::move(message));
}

// Every op's slow entry: finds the declaration through the function's data.
void SlowEntry(const v8::FunctionCallbackInfo<v8::Value>& info) {
  auto* slot = static_cast<OpSlot*>(info.Data().As<v8::External>()->Value());
  OpCall call(info, *slot->runtime);
  // The flag belongs to the op, not to one call. It is cleared before the slow body runs, since
  // converting arguments can run script that calls the same op again.
  if (!slot->fallback_requested) {
    slot->decl->slow(call);
    return;
  }
  // Run for a fast entry's fallback: a throw from here would skip the caller's handlers.
  slot->fallback_requested = false;
  v8::TryCatch try_catch(info.GetIsolate());
  slot->decl->slow(call);
  if (!try_catch.HasCaught()) return;
  // Terminated execution cannot be handled as an ordinary exception, so it is passed on instead of
  // being stashed.
  if (!try_catch.CanContinue()) {
    try_catch.ReThrow();
    return;
  }
  slot->runtime->fast_op_errors().Stash(info.GetIsolate(), try_catch.Exception());
}

}  // namespace

// The isolate must be entered and a handle scope open before context() creates a local handle, so
// the order of these steps matters.
Runtime::Scope::Scope(Runtime& runtime)
    : isolate_scope_(runtime.isolate_),
      handle_scope_(runtime.isolate_),
      context_(runtime.context()),
      context_scope_(context_) {}

Runtime& Runtime::From(v8::Isolate* isolate) {
  return *static_cast<Runtime*>(isolate->GetData(kRuntimeDataSlot));
}

// V8 passes a plain function pointer no user data, so the runtime is recovered from the isolate's
// data slot.
void Runtime::OnPromiseReject(v8::PromiseRejectMessage message) {
  v8::Isolate* isolate = message.GetPromise()->GetIsolate();
  From(isolate).loop().OnPromiseReject(message);
}

zb::Result<std::unique_ptr<Runtime>> Runtime::Create(RuntimeOptions options) {
  StartV8();
  std::unique_ptr<Runtime> runtime(new Runtime());
  // On failure the unique_ptr destroys the partly built runtime, so the destructor has to cope
  // with an Init that stopped early.
  TRY(runtime->Init(std::move(options)));
  return runtime;
}

zb::Status Runtime::Init(RuntimeOptions options) {
  // The core extension goes first, so its state and entry point are ready before the others'. Op
  // slots later point at declarations inside `extensions_`, so it must not change after
  // registration.
  extensions_.push_back(MakeCoreExtension());
  for (Extension& ext : options.extensions) extensions_.push_back(std::move(ext));
  loader_ = options.module_loader ? std::move(options.module_loader)
                                  : std::make_unique<FsModuleLoader>();
  zplatform::Clock& clock = options.clock ? *options.clock : zplatform::SystemClock();

  allocator_.reset(v8::ArrayBuffer::Allocator::NewDefaultAllocator());
  v8::Isolate::CreateParams params;
  params.array_buffer_allocator = allocator_.get();
  isolate_ = v8::Isolate::New(params);
  // This is the last early return until the module map, loop and C++ heap exist. The destructor
  // relies on that: a non-null isolate means those members are set.
  if (isolate_ == nullptr) return Internal(std::string(msg::kIsolateCreateFailed));
  isolate_->SetData(kRuntimeDataSlot, this);
  // Microtasks run at the checkpoints the loop and the host choose, never behind their back.
  isolate_->SetMicrotasksPolicy(v8::MicrotasksPolicy::kExplicit);
  isolate_->SetPromiseRejectCallback(&OnPromiseReject);
  ModuleMap::InstallCallbacks(isolate_);
  cpp_heap_ = CreateCppHeap(V8Platform());
  isolate_->AttachCppHeap(cpp_heap_.get());

  modules_ = std::make_unique<ModuleMap>(*this, *loader_);
  loop_ = std::make_unique<EventLoop>(*this, clock);

  v8::Isolate::Scope isolate_scope(isolate_);
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Context> context = v8::Context::New(isolate_);
  context_.Reset(isolate_, context);
  v8::Context::Scope context_scope(context);

  // Every extension's state is set up before any ops are registered or entry points run, so an
  // entry point may use state from a later extension.
  for (Extension& ext : extensions_) {
    if (ext.init_state) ext.init_state(state_);
  }
  TRY(RegisterExtensions());
  return EvaluateEntryPoints();
}

zb::Status Runtime::RegisterExtensions() {
  v8::Local<v8::Context> context = this->context();
  std::vector<std::pair<std::string, v8::Global<v8::Value>>> exports;
  std::unordered_set<std::string> names;
  fast_op_errors_.Init(isolate_, context);
  for (Extension& ext : extensions_) {
    for (EsModule& module : ext.modules) {
      TRY(modules_->AddBuiltin(module.specifier, module.source));
    }
    for (const OpDecl& decl : ext.ops) {
      // Ops and classes share one export namespace across all extensions, so a name may appear
      // once in total.
      if (!names.insert(decl.name).second) return Internal(msg::DuplicateOp(decl.name));
      // The function's data holds this raw pointer, so each slot is allocated separately and keeps
      // its address as `op_slots_` grows.
      op_slots_.push_back(std::make_unique<OpSlot>(OpSlot{this, &decl}));
      v8::Local<v8::FunctionTemplate> templ = v8::FunctionTemplate::New(
          isolate_, &SlowEntry, v8::External::New(isolate_, op_slots_.back().get()),
          v8::Local<v8::Signature>(), 0, v8::ConstructorBehavior::kThrow,
          v8::SideEffectType::kHasSideEffect, decl.fast ? &*decl.fast : nullptr);
      v8::Local<v8::Function> fn = templ->GetFunction(context).ToLocalChecked();
      fn->SetName(Utf8(isolate_, decl.name));
      // op_add's fast signature counts receiver, a and b, giving 3 - 1 = 2 script arguments. The
      // wrapped function replaces `fn`, so it is the one exported.
      if (decl.fast) {
        // The receiver counts as the fast signature's first argument.
        int arity = static_cast<int>(decl.fast->ArgumentCount()) - 1;
        TRY_ASSIGN(fn, fast_op_errors_.Wrap(isolate_, context, fn, decl.name, arity));
      }
      exports.emplace_back(decl.name, v8::Global<v8::Value>(isolate_, fn));
    }
    for (const OpClass& cls : ext.classes) {
      if (!names.insert(cls.name).second) return Internal(msg::DuplicateOp(cls.name));
      v8::Local<v8::Function> ctor = cls.build(*this)->GetFunction(context).ToLocalChecked();
      exports.emplace_back(cls.name, v8::Global<v8::Value>(isolate_, ctor));
    }
  }
  modules_->SetOpsExports(std::move(exports));
  return zb::Ok();
}

zb::Status Runtime::EvaluateEntryPoints() {
  for (const Extension& ext : extensions_) {
    if (ext.entry_point.empty()) continue;
    // Opened per extension, so handles from one entry point are released before the next.
    v8::HandleScope handles(isolate_);
    v8::TryCatch try_catch(isolate_);
    v8::Local<v8::Value> name_space;
    if (!modules_->EvaluateBuiltinNow(ext.entry_point).ToLocal(&name_space)) {
      return Internal(
          msg::ExtensionEntryFailed(ext.name, RenderCaught(isolate_, context(), try_catch)));
    }
    // Under the explicit policy, promise reactions wait for a checkpoint. This one lets an entry
    // point's queued jobs finish before the next extension starts.
    loop_->PerformMicrotaskCheckpoint();
  }
  return zb::Ok();
}

void Runtime::StayEntered() {
  // Repeated calls enter once, matching the single Exit in the destructor.
  if (stays_entered_) return;
  isolate_->Enter();
  stays_entered_ = true;
}

Runtime::~Runtime() {
  if (isolate_ == nullptr) return;
  if (stays_entered_) {
    // Leaving out of order would hand the thread an isolate that is gone, or lose one that is
    // still entered.
    if (v8::Isolate::TryGetCurrent() != isolate_) {
      std::fprintf(stderr, "%s\n", msg::kStayingEntryOutOfOrder.data());
      std::abort();
    }
    isolate_->Exit();
  }
  // Workers end first: after this nothing posts into the loop.
  workers_.JoinAll();
  {
    // Everything holding handles is emptied while the isolate is alive and entered. The loop shuts
    // down first, while modules, state and context still exist.
    v8::Isolate::Scope isolate_scope(isolate_);
    loop_->Shutdown();
    evaluations_.clear();
    modules_->Clear();
    errors_.Clear();
    fast_op_errors_.Clear();
    // State may hold script handles and cppgc persistents; both must go before their heaps.
    state_.Clear();
    context_.Reset();
  }
  isolate_->DetachCppHeap();
  cpp_heap_->Terminate();
  {
    // Hooks run after the C++ heap has terminated but before the isolate is disposed, so they can
    // still use the isolate. This scope closes before Dispose, which requires that the isolate is
    // not entered.
    v8::Isolate::Scope isolate_scope(isolate_);
    v8::HandleScope handles(isolate_);
    for (auto& hook : teardown_hooks_) hook();
    teardown_hooks_.clear();
  }
  if (leave_heap_to_exit_) {
    // The engine's own threads may still free array buffers through the allocator.
    (void)allocator_.release();
  } else {
    // The allocator is still alive here, as disposal frees the remaining array buffers through it.
    isolate_->Dispose();
  }
  cpp_heap_.reset();
}

zb::Result<LoadedModule> Runtime::LoadMainModule(std::string_view url) {
  Scope scope(*this);
  TRY(modules_->LoadUserModule(url));
  // Only the URL is kept, since the local module handle ends with the scope; EvaluateModule finds
  // the module again by that URL.
  return LoadedModule{std::string(url)};
}

zb::Result<ModuleEvaluation> Runtime::EvaluateModule(const LoadedModule& module) {
  Scope scope(*this);
  v8::Local<v8::Module> linked;
  TRY_ASSIGN(linked, modules_->LoadUserModule(module.url));  // already loaded: a lookup
  v8::Local<v8::Promise> promise;
  TRY_ASSIGN(promise, modules_->Evaluate(linked));
  // The code after a top-level await on a settled promise runs now, like the code before it.
  loop_->PerformMicrotaskCheckpoint();
  uint64_t id = next_evaluation_id_++;
  // A global handle keeps the promise alive between polls. Polling does not remove the entry, so a
  // finished evaluation can be polled again with the same outcome.
  evaluations_.emplace(id, v8::Global<v8::Promise>(isolate_, promise));
  return ModuleEvaluation{module.url, id};
}

zb::Result<EvaluationState> Runtime::PollEvaluation(const ModuleEvaluation& evaluation) {
  Scope scope(*this);
  // Runs queued reactions before the state is read, so a promise they settle is reported in this
  // poll.
  loop_->PerformMicrotaskCheckpoint();
  auto it = evaluations_.find(evaluation.id);
  if (it == evaluations_.end()) {
    return zb::MakeError(zb::ErrorKind::kInternal, msg::UnknownEvaluation(evaluation.url));
  }
  v8::Local<v8::Promise> promise = it->second.Get(isolate_);
  switch (promise->State()) {
    case v8::Promise::kFulfilled:
      return EvaluationState::kFinished;
    case v8::Promise::kRejected: {
      v8::Local<v8::Value> reason = promise->Result();
      std::string text(msg::kUncaught);
      text += DescribeException(isolate_, context(), reason,
                                v8::Exception::CreateMessage(isolate_, reason));
      return zb::MakeError(zb::ErrorKind::kInvalidInput, std::move(text));
    }
    case v8::Promise::kPending:
      // Microtasks have just run, so with no pending work left nothing remains to settle the
      // promise. Reporting an error keeps the host from polling forever.
      if (!loop_->HasPendingWork()) {
        return zb::MakeError(zb::ErrorKind::kInvalidInput,
                             msg::StalledTopLevelAwait(evaluation.url));
      }
      return EvaluationState::kPending;
  }
  return EvaluationState::kPending;
}

}  // namespace zrt

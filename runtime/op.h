// Operations: native functions that built-in modules import from "ext:core/ops".
//
// Every op has a slow entry, which receives the call's script values through OpCall. An op may
// also have a fast entry that V8 calls straight from optimised code when the arguments fit its
// typed signature (V8's fast API calls). A fast entry is written as
//
//   int32_t AddFast(zrt::FastCall& call, int32_t a, int32_t b);
//   zrt::OpDecl{"op_add", &AddSlow, zrt::MakeFastEntry<&AddFast>()}
//
// and must give the same results as the slow entry. It may not run script or allocate script
// objects. To fail it calls `call.Throw(error)` and returns any value; or it calls
// `call.Fallback()` and returns, and the slow entry runs with the same arguments (so the fast
// entry must not have changed anything by then). Either way the script sees an ordinary throw
// (see fast_op_errors.h for why this needs care in V8 10.2). An op with a fast entry takes
// exactly the arguments of its fast signature; further ones are dropped.
#pragma once

#include <v8-fast-api-calls.h>
#include <v8-function-callback.h>
#include <v8-local-handle.h>

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/op_error.h"
#include "runtime/state_store.h"

namespace zrt {

class Runtime;
class PendingPromise;

StateStore& StateOf(Runtime& runtime);

class OpCall {
 public:
  OpCall(const v8::FunctionCallbackInfo<v8::Value>& info, Runtime& runtime)
      : info_(info), runtime_(runtime) {}

  Runtime& runtime() const { return runtime_; }
  v8::Isolate* isolate() const { return info_.GetIsolate(); }
  v8::Local<v8::Context> context() const;
  template <typename T>
  T& state() const {
    return StateOf(runtime_).Get<T>();
  }

  int Length() const { return info_.Length(); }
  // The argument at `index`; undefined past the last one.
  v8::Local<v8::Value> operator[](int index) const { return info_[index]; }

  void Return(v8::Local<v8::Value> value) { info_.GetReturnValue().Set(value); }
  void Return(bool value) { info_.GetReturnValue().Set(value); }
  void Return(int32_t value) { info_.GetReturnValue().Set(value); }
  void Return(uint32_t value) { info_.GetReturnValue().Set(value); }
  void Return(double value) { info_.GetReturnValue().Set(value); }
  void ReturnNull() { info_.GetReturnValue().SetNull(); }

  // Throws the script exception of the class registered under the error's class name.
  void Throw(const OpError& error);

  // The async shape: the op returns a promise now and settles it later on the loop thread
  // through the returned token (see async_op.h).
  PendingPromise ReturnPromise();

 private:
  const v8::FunctionCallbackInfo<v8::Value>& info_;
  Runtime& runtime_;
};

using OpSlowFn = void (*)(OpCall&);

// What an op's entries find through the function's data: its runtime and declaration.
struct OpSlot;

class FastCall {
 public:
  explicit FastCall(v8::FastApiCallbackOptions& options) : options_(options) {}

  Runtime& runtime() const;
  template <typename T>
  T& state() const {
    return StateOf(runtime()).Get<T>();
  }
  // Fails the call with `error`; return right after calling this.
  void Throw(OpError error);
  // Hands the call to the slow entry; return right after calling this.
  void Fallback();

 private:
  // Decoded on first use, so a body that needs neither runtime nor errors pays nothing.
  OpSlot& slot() const;

  v8::FastApiCallbackOptions& options_;
  mutable OpSlot* slot_ = nullptr;
};

namespace internal {

// V8 10.2 passes a fast entry the receiver first and the options last; this thunk hides both
// and hands the body a FastCall instead.
template <auto Fn>
struct FastThunk;

template <typename R, typename... Args, R (*Fn)(FastCall&, Args...)>
struct FastThunk<Fn> {
  static R Call(v8::Local<v8::Object> /*receiver*/, Args... args,
                v8::FastApiCallbackOptions& options) {
    FastCall call(options);
    return Fn(call, args...);
  }
};

}  // namespace internal

// The fast entry of a body `R Body(FastCall&, Args...)`, where R and Args are types V8's fast
// calls support (bool, int32_t, uint32_t, int64_t, uint64_t, float, double; R also void).
template <auto Fn>
v8::CFunction MakeFastEntry() {
  return v8::CFunction::Make(&internal::FastThunk<Fn>::Call);
}

struct OpDecl {
  std::string name;
  OpSlowFn slow = nullptr;
  std::optional<v8::CFunction> fast = std::nullopt;
};

struct OpSlot {
  Runtime* runtime;
  const OpDecl* decl;
  bool fallback_requested = false;  // set by FastCall::Fallback for the slow entry's next run
};

}  // namespace zrt

#include "runtime/op.h"

#include <v8-external.h>
#include <v8-isolate.h>
#include <v8-promise.h>

#include "runtime/async_op.h"
#include "runtime/runtime.h"

namespace zrt {

StateStore& StateOf(Runtime& runtime) { return runtime.state(); }

v8::Local<v8::Context> OpCall::context() const { return runtime_.context(); }

void OpCall::Throw(const OpError& error) {
  isolate()->ThrowException(runtime_.errors().MakeException(isolate(), context(), error));
}

PendingPromise OpCall::ReturnPromise() {
  v8::Local<v8::Promise> promise;
  PendingPromise pending = runtime_.loop().CreatePending(&promise);
  Return(promise);
  return pending;
}

OpSlot& FastCall::slot() const {
  if (slot_ == nullptr) {
    // V8 10.2 keeps the function's data as a tagged value inside the options, not as a
    // handle. The field's address serves as a handle location for the duration of the call.
    v8::Value* location = &options_.data;
    v8::Local<v8::Value> data = *reinterpret_cast<v8::Local<v8::Value>*>(&location);
    slot_ = static_cast<OpSlot*>(data.As<v8::External>()->Value());
  }
  return *slot_;
}

Runtime& FastCall::runtime() const { return *slot().runtime; }

void FastCall::Throw(OpError error) { slot().runtime->fast_op_errors().Stash(std::move(error)); }

void FastCall::Fallback() {
  slot().fallback_requested = true;
  options_.fallback = true;
}

}  // namespace zrt

// Errors of ops with a fast entry.
//
// V8 10.2 loses the exception handler of a fast call's fallback: when a fast entry hands a call
// to the slow entry and the slow entry throws, the exception skips every try/catch of the
// optimised function that made the call (inlined callers included). So no exception is ever
// thrown from under a fast call here. A fast entry's error, or whatever a fallback's slow entry
// threw, is stashed and a flag set; the op's exported function is a small script wrapper that
// calls the native function, checks the flag and, when set, makes an ordinary call that throws
// the stashed error. Ordinary calls keep their handlers, so the script sees a normal throw.
#pragma once

#include <v8-array-buffer.h>
#include <v8-context.h>
#include <v8-function.h>
#include <v8-persistent-handle.h>
#include <v8-typed-array.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "runtime/op_error.h"

namespace zrt {

class FastOpErrors {
 public:
  // Makes the flag and the rethrowing function; in the runtime's context.
  void Init(v8::Isolate* isolate, v8::Local<v8::Context> context);

  // The function to export for an op with a fast entry: `raw` with `arity` arguments, plus
  // the flag check. `name` must be a script identifier.
  zb::Result<v8::Local<v8::Function>> Wrap(v8::Isolate* isolate, v8::Local<v8::Context> context,
                                           v8::Local<v8::Function> raw, const std::string& name,
                                           int arity);

  // From a fast entry: no script objects are touched.
  void Stash(OpError error);
  // From a fallback's slow entry.
  void Stash(v8::Isolate* isolate, v8::Local<v8::Value> exception);

  void Clear();

 private:
  static void ThrowStashed(const v8::FunctionCallbackInfo<v8::Value>& info);

  std::shared_ptr<v8::BackingStore> flag_store_;
  int32_t* flag_ = nullptr;  // element 0 of the wrappers' Int32Array; 1 while an error waits
  v8::Global<v8::Int32Array> flag_array_;
  v8::Global<v8::Function> throw_stashed_;
  std::optional<OpError> op_error_;
  v8::Global<v8::Value> exception_;
};

}  // namespace zrt

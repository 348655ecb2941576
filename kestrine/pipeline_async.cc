/*
 * Settles the promise of an asynchronous pipeline creation while the call is still running. A
 * creation failure goes through MakePipelineError to become an error object and on to
 * ReturnRejectedNow; a new pipeline goes to ReturnResolvedNow. V8 failures travel as empty handles
 * with an exception pending, which ReturnRejectedNow turns into the rejection where it can.
 */
#include "kestrine/pipeline_async.h"

#include <v8-context.h>
#include <v8-exception.h>
#include <v8-function.h>
#include <v8-object.h>
#include <v8-primitive.h>

#include "kestrine/runtime_state.h"
#include "runtime/runtime.h"

namespace kestrine::pipeline_async {
namespace {

v8::MaybeLocal<v8::String> Text(v8::Isolate* isolate, std::string_view text) {
  // The explicit length lets `text` be a view without a terminating NUL.
  return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal,
                                 static_cast<int>(text.size()));
}

}  // namespace

v8::MaybeLocal<v8::Value> MakePipelineError(Call& call, const PipelineError& error) {
  v8::Isolate* isolate = call.isolate();
  v8::Local<v8::Context> context = call.context();
  const PipelineErrorClass* error_class = call.runtime().state().TryGet<PipelineErrorClass>();
  v8::Local<v8::Value> constructor;
  if (error_class != nullptr) constructor = error_class->value.Get(isolate);
  if (constructor.IsEmpty() || !constructor->IsFunction()) {
    // The class is handed over by the script module before any device exists; without it the
    // failure still reaches the script, as a plain Error with the same message.
    return call.runtime().errors().MakeException(isolate, context,
                                                 zrt::OpError::Generic(error.message));
  }
  v8::Local<v8::String> message;
  v8::Local<v8::String> reason_key;
  v8::Local<v8::String> reason;
  if (!Text(isolate, error.message).ToLocal(&message) ||
      !Text(isolate, "reason").ToLocal(&reason_key) ||
      !Text(isolate, PipelineErrorReasonText(error.reason)).ToLocal(&reason)) {
    return {};
  }
  // The error class takes its reason inside an options object, as in `new X(message, { reason })`.
  v8::Local<v8::Object> options = v8::Object::New(isolate);
  if (options->Set(context, reason_key, reason).IsNothing()) return {};
  v8::Local<v8::Value> args[] = {message, options};
  v8::Local<v8::Object> made;
  if (!constructor.As<v8::Function>()->NewInstance(context, 2, args).ToLocal(&made)) return {};
  return made;
}

void ReturnRejectedNow(Call& call, v8::TryCatch& try_catch, v8::MaybeLocal<v8::Value> reason) {
  v8::Local<v8::Value> value;
  if (!reason.ToLocal(&value)) {
    // A termination must keep unwinding and cannot become a rejection value; with nothing caught
    // there is no value to reject with.
    if (!try_catch.HasCaught() || try_catch.HasTerminated()) {
      try_catch.ReThrow();
      return;
    }
    value = try_catch.Exception();
    // The exception is now the promise's rejection, so it must not also be thrown from the method.
    try_catch.Reset();
  }
  glue::ReturnRejected(call, value);
}

void ReturnResolvedNow(Call& call, v8::Local<v8::Value> value) {
  v8::Local<v8::Promise::Resolver> resolver;
  if (!v8::Promise::Resolver::New(call.context()).ToLocal(&resolver)) return;
  if (resolver->Resolve(call.context(), value).IsNothing()) return;
  call.info().GetReturnValue().Set(resolver->GetPromise());
}

}  // namespace kestrine::pipeline_async

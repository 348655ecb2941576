// `createRenderPipelineAsync` and `createComputePipelineAsync`. The creation runs at once on the
// script thread, as in the synchronous methods, and its outcome settles the returned promise
// before the method returns: resolved with the new pipeline, or rejected with a
// `GPUPipelineError` (reason "validation") whose failed pipeline is released at once. A
// creation failure reaches neither the error scopes nor "uncapturederror", and nothing waits
// for the device thread.
//
// The glue is that of every asynchronous entry up to the body: no argument count, a wrong
// receiver or a descriptor that does not convert gives a rejected promise, never a throw. The
// descriptor is counted as "Argument 1" (the native operation has a leading parameter). The
// shared asynchronous glue settles on a later loop turn; these two must be settled now, so the
// body's outcome is applied here instead.
#pragma once

#include <v8-function-callback.h>
#include <v8-local-handle.h>
#include <v8-promise.h>
#include <v8-value.h>

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "kestrine/device.h"
#include "kestrine/error_sink_capture.h"
#include "kestrine/glue.h"
#include "kestrine/pipeline_create.h"

namespace kestrine {

namespace pipeline_async {

// A new `GPUPipelineError` of the runtime's class; empty when it could not be made (its
// exception is then pending).
v8::MaybeLocal<v8::Value> MakePipelineError(Call& call, const PipelineError& error);

// Returns a promise already rejected with `reason`, or, when the rejection value could not be
// made, with the pending exception.
void ReturnRejectedNow(Call& call, v8::TryCatch& try_catch, v8::MaybeLocal<v8::Value> reason);

// Returns a promise already resolved with `value`.
void ReturnResolvedNow(Call& call, v8::Local<v8::Value> value);

template <auto kMake, auto kConvert>
void CreateGlue(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::HandleScope handles(info.GetIsolate());
  Call call(info, glue::SlotOf(info));
  v8::TryCatch try_catch(info.GetIsolate());
  Object* self = UnwrapObject(info.This(), call.cls().id);
  if (self == nullptr) {
    glue::ReturnRejected(call, glue::ReceiverError(call.cls().id));
    return;
  }
  using Descriptor = typename Arg<kConvert>::Value;
  Descriptor descriptor;
  ConversionErrorPtr error;
  if (!Arg<kConvert>::Convert(call, 0, descriptor, error)) {
    if (error->kind == ConversionErrorKind::kException) {
      v8::Local<v8::Value> exception = try_catch.Exception();
      try_catch.Reset();
      glue::ReturnRejected(call, exception);
    } else {
      glue::ReturnRejected(call, error->ToOpError());
    }
    return;
  }
  auto made = kMake(*static_cast<device::GPUDevice*>(self->record()), descriptor);
  if (std::optional<PipelineError> failure = AsyncPipelineError(std::move(made.error))) {
    made.record.reset();  // released now: no script object will ever refer to it
    ReturnRejectedNow(call, try_catch, MakePipelineError(call, *failure));
    return;
  }
  ReturnResolvedNow(call, call.Wrap(std::move(made.record)));
}

}  // namespace pipeline_async

// The entry of an asynchronous pipeline creation: `kMake(device, descriptor)` gives a
// `MadePipeline`, `kConvert` converts the descriptor.
template <auto kMake, auto kConvert>
EntryDef AsyncPipelineCreate(std::string_view name) {
  EntryDef entry;
  entry.name = name;
  entry.async = true;
  entry.first_argument = 1;
  entry.callback = &pipeline_async::CreateGlue<kMake, kConvert>;
  return entry;
}

}  // namespace kestrine

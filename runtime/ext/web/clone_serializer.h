// A structured clone through V8's serializer: the value is written and read back at once. Kept
// apart from the ops because libnode's V8 has no RTTI: this file is built without it, and so
// may not include the runtime's headers, which use typeid.
#pragma once

#include <v8-context.h>
#include <v8-local-handle.h>
#include <v8-primitive.h>
#include <v8-value.h>

namespace zrt::ext {

// Called with the serializer's text when a value cannot be cloned; it must throw.
using DataCloneErrorFn = void (*)(void* context, v8::Local<v8::String> message);

// The copy, or empty with an exception pending.
v8::MaybeLocal<v8::Value> StructuredCloneValue(v8::Isolate* isolate, v8::Local<v8::Context> context,
                                               v8::Local<v8::Value> value,
                                               DataCloneErrorFn on_error, void* error_context);

}  // namespace zrt::ext

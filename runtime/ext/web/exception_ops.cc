// Where an exception was thrown, for the ErrorEvent that reports it.
#include <v8-container.h>
#include <v8-exception.h>
#include <v8-message.h>
#include <v8-primitive.h>

#include "runtime/ext/web/web_ops.h"
#include "runtime/runtime.h"

namespace zrt::ext {
namespace {

// exceptionLocation(error) -> [filename, lineno, colno] of the place that made the error, or
// ["", 0, 0] for values that carry no stack (only errors remember where they were made).
void OpWebExceptionLocation(OpCall& call) {
  v8::Isolate* isolate = call.isolate();
  v8::Local<v8::Context> context = call.context();
  v8::Local<v8::Value> error = call[0];
  v8::Local<v8::Value> filename = v8::String::Empty(isolate);
  int line = 0;
  int column = 0;
  bool has_stack = error->IsNativeError();
  if (!has_stack && error->IsObject()) {
    v8::TryCatch ignored(isolate);
    has_stack = error.As<v8::Object>()
                    ->HasOwnProperty(context, v8::String::NewFromUtf8Literal(isolate, "stack"))
                    .FromMaybe(false);
  }
  if (has_stack) {
    v8::Local<v8::Message> message = v8::Exception::CreateMessage(isolate, error);
    v8::Local<v8::Value> resource = message->GetScriptResourceName();
    if (!resource.IsEmpty() && resource->IsString()) filename = resource;
    line = message->GetLineNumber(context).FromMaybe(0);
    column = message->GetStartColumn(context).FromMaybe(-1) + 1;
  }
  v8::Local<v8::Value> items[] = {filename, v8::Integer::New(isolate, line),
                                  v8::Integer::New(isolate, column)};
  call.Return(v8::Array::New(isolate, items, 3));
}

}  // namespace

std::vector<OpDecl> ExceptionOps() {
  return {{"op_web_exception_location", &OpWebExceptionLocation, {}}};
}

}  // namespace zrt::ext

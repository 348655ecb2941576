/*
 * Renders a thrown value for the user, preferring its stack, then its string form, then a fixed
 * placeholder. RenderCaught adds the uncaught prefix and leaves the rest to DescribeException,
 * which uses the message's location only when the text has none. Both need an entered context,
 * since reading the value can run script.
 */
#include "runtime/error_render.h"

#include <v8-isolate.h>
#include <v8-object.h>
#include <v8-primitive.h>

#include "runtime/messages.h"

namespace zrt {
namespace {

std::string ToUtf8(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  v8::String::Utf8Value text(isolate, value);
  // `*text` is null when the conversion throws, as it does for a Symbol.
  return *text ? std::string(*text, text.length()) : std::string(msg::kUnprintable);
}

}  // namespace

std::string FormatLocation(std::string_view url, int line, int column) {
  return std::string(url) + ":" + std::to_string(line) + ":" + std::to_string(column);
}

std::string DescribeException(v8::Isolate* isolate, v8::Local<v8::Context> context,
                              v8::Local<v8::Value> exception, v8::Local<v8::Message> message) {
  // Reading `stack` or calling toString runs script; whatever that throws stays in here.
  v8::TryCatch inner(isolate);
  std::string text;
  bool have_text = false;
  if (exception->IsNativeError() || exception->IsObject()) {
    v8::Local<v8::Value> stack;
    // Script can throw an object without a usable stack; `throw {}` falls through to "[object
    // Object]".
    if (exception.As<v8::Object>()
            ->Get(context, v8::String::NewFromUtf8Literal(isolate, "stack"))
            .ToLocal(&stack) &&
        stack->IsString() && stack.As<v8::String>()->Length() > 0) {
      text = ToUtf8(isolate, stack);
      have_text = true;
    }
  }
  if (!have_text) {
    v8::Local<v8::String> as_string;
    text = exception->ToString(context).ToLocal(&as_string) ? ToUtf8(isolate, as_string)
                                                            : std::string(msg::kUnprintable);
  }
  if (text.find(msg::kAtLocation) == std::string::npos && !message.IsEmpty()) {
    v8::Local<v8::Value> resource = message->GetScriptResourceName();
    int line = message->GetLineNumber(context).FromMaybe(0);
    if (!resource.IsEmpty() && resource->IsString() && line > 0) {
      int column = message->GetStartColumn(context).FromMaybe(0) + 1;
      text += msg::kAtLocation;
      text += FormatLocation(ToUtf8(isolate, resource), line, column);
    }
  }
  return text;
}

std::string RenderCaught(v8::Isolate* isolate, v8::Local<v8::Context> context,
                         const v8::TryCatch& try_catch) {
  std::string text(msg::kUncaught);
  // Without a caught exception there is no value to describe.
  if (!try_catch.HasCaught()) return text + std::string(msg::kUnprintable);
  text += DescribeException(isolate, context, try_catch.Exception(), try_catch.Message());
  return text;
}

}  // namespace zrt

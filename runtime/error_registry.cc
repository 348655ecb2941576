/*
 * Turns an OpError into the script value that an op throws. Constructors and builders share one
 * map keyed by class name; MakeException calls the entry it finds with the message, and falls back
 * to an error made by the engine when there is no entry or the call fails. The map's Global
 * handles keep the functions alive between calls, so it has to be cleared while the isolate still
 * exists.
 */
#include "runtime/error_registry.h"

#include <v8-exception.h>
#include <v8-isolate.h>
#include <v8-object.h>
#include <v8-primitive.h>

#include "runtime/messages.h"

namespace zrt {
namespace {

v8::Local<v8::String> Utf8(v8::Isolate* isolate, std::string_view text) {
  // The length is passed because a string_view need not end in NUL. ToLocalChecked aborts the
  // process if V8 cannot make the string.
  return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal,
                                 static_cast<int>(text.size()))
      .ToLocalChecked();
}

v8::Local<v8::Value> EngineError(v8::Isolate* isolate, v8::Local<v8::Context> context,
                                 const OpError& error) {
  v8::Local<v8::String> message = Utf8(isolate, error.message);
  const std::string& name = error.class_name;
  if (name == "TypeError") return v8::Exception::TypeError(message);
  if (name == "RangeError") return v8::Exception::RangeError(message);
  if (name == "SyntaxError") return v8::Exception::SyntaxError(message);
  if (name == "ReferenceError") return v8::Exception::ReferenceError(message);
  v8::Local<v8::Value> exception = v8::Exception::Error(message);
  if (name != "Error") {
    std::string_view shown = name;
    // "DOMExceptionAbortError" is shown as "AbortError", while a name that is only the prefix
    // stays whole instead of being cut to nothing.
    if (shown.substr(0, msg::kDomExceptionPrefix.size()) == msg::kDomExceptionPrefix &&
        shown.size() > msg::kDomExceptionPrefix.size()) {
      shown.remove_prefix(msg::kDomExceptionPrefix.size());
    }
    exception.As<v8::Object>()
        ->Set(context, v8::String::NewFromUtf8Literal(isolate, "name"), Utf8(isolate, shown))
        .Check();
  }
  return exception;
}

}  // namespace

void ErrorRegistry::RegisterClass(v8::Isolate* isolate, std::string name,
                                  v8::Local<v8::Function> ctor) {
  // Assignment replaces an earlier entry of the same name, class or builder, so the last
  // registration wins.
  entries_[std::move(name)] = Entry{v8::Global<v8::Function>(isolate, ctor), false};
}

void ErrorRegistry::RegisterBuilder(v8::Isolate* isolate, std::string name,
                                    v8::Local<v8::Function> builder) {
  entries_[std::move(name)] = Entry{v8::Global<v8::Function>(isolate, builder), true};
}

v8::Local<v8::Value> ErrorRegistry::MakeException(v8::Isolate* isolate,
                                                  v8::Local<v8::Context> context,
                                                  const OpError& error) const {
  v8::EscapableHandleScope scope(isolate);
  auto it = entries_.find(error.class_name);
  if (it != entries_.end()) {
    // A registered constructor that throws must not turn the operation's error into another
    // one; the engine's error stands in for it.
    v8::TryCatch try_catch(isolate);
    v8::Local<v8::Function> fn = it->second.function.Get(isolate);
    v8::Local<v8::Value> args[] = {Utf8(isolate, error.message)};
    v8::Local<v8::Value> made;
    // A builder is called as a plain function and whatever it returns is passed on as it is; a
    // class is called as with `new`.
    bool ok = it->second.is_builder
                  ? fn->Call(context, v8::Undefined(isolate), 1, args).ToLocal(&made)
                  : fn->NewInstance(context, 1, args).ToLocal(&made);
    if (ok) return scope.Escape(made);
  }
  return scope.Escape(EngineError(isolate, context, error));
}

}  // namespace zrt

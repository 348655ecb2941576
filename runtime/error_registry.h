// Script error classes by name. An operation reports an OpError naming a class; the registry
// makes the exception: an instance of the constructor registered under that name, or what the
// builder registered under it returns. Built-in modules register both from script, through
// `core.registerErrorClass` and `core.registerErrorBuilder`.
#pragma once

#include <v8-context.h>
#include <v8-function.h>
#include <v8-persistent-handle.h>

#include <string>
#include <unordered_map>

#include "runtime/op_error.h"

namespace zrt {

class ErrorRegistry {
 public:
  void RegisterClass(v8::Isolate* isolate, std::string name, v8::Local<v8::Function> ctor);
  void RegisterBuilder(v8::Isolate* isolate, std::string name, v8::Local<v8::Function> builder);

  // Never empty. Without a registration, the engine's own class serves "Error", "TypeError",
  // "RangeError", "SyntaxError" and "ReferenceError"; any other name gives an Error whose
  // `name` is the class name (a DOMException name without its prefix).
  v8::Local<v8::Value> MakeException(v8::Isolate* isolate, v8::Local<v8::Context> context,
                                     const OpError& error) const;

  void Clear() { entries_.clear(); }

 private:
  struct Entry {
    v8::Global<v8::Function> function;
    bool is_builder = false;
  };
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace zrt

// The scope every converter runs in: the isolate, the current context and the isolate's
// member-name strings. Made by the method glue once per call, under the call's handle scope.
#pragma once

#include <v8-context.h>
#include <v8-isolate.h>
#include <v8-function.h>
#include <v8-local-handle.h>
#include <v8-persistent-handle.h>

#include "kestrine/webidl_keys.h"

namespace zrt {
class Runtime;
}

namespace kestrine {

// The engine's own array iteration, taken before any script ran. A sequence conversion of an
// array whose iterator method and iterators' `next` are still these walks the array by index:
// that reads the elements the iteration protocol would read, without making the iterator and
// its result objects.
struct ArrayIteration {
  v8::Eternal<v8::Function> values;      // Array.prototype.values, the arrays' @@iterator
  v8::Eternal<v8::Object> iterator_prototype;  // %ArrayIteratorPrototype%
  v8::Eternal<v8::Function> next;        // its original `next`
};

struct ConvScope {
  v8::Isolate* isolate;
  v8::Local<v8::Context> context;
  KeyCache* keys;
  const ArrayIteration* arrays = nullptr;  // null: no shortcut for arrays

  // For conversions outside the method glue (tests, benchmarks); needs an open handle scope.
  static ConvScope For(zrt::Runtime& runtime);
};

// Every converter has this shape:
//   Converted<T> Convert(ConvScope&, v8::Local<v8::Value>, Prefix, const ErrorContext&);
// Options of the WebIDL integer types are fixed per instance (template arguments), so that
// every converter can be named by one function pointer.

}  // namespace kestrine

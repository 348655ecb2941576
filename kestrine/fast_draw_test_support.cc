/*
 * Builds a runtime extension that lets scripts exercise render and compute pass methods and the
 * fast draw ops side by side. A generated entry module imports the ops by name and publishes three
 * globals: a table of method functions, a counter reader and an object holding the fast ops. The
 * method table is built once, when that module runs, while the counters are read afresh on each
 * call.
 */
#include "kestrine/fast_draw_test_support.h"

#include <v8-array-buffer.h>
#include <v8-external.h>
#include <v8-function.h>
#include <v8-primitive.h>
#include <v8-template.h>

#include <string>
#include <utility>

#include "kestrine/binding_state.h"
#include "kestrine/class_table.h"
#include "kestrine/fast_draw.h"
#include "runtime/runtime.h"

namespace kestrine::testing {
namespace {

// The length is passed explicitly, so the text need not be null-terminated. A failed conversion
// aborts the process.
v8::Local<v8::String> Text(v8::Isolate* isolate, std::string_view text) {
  return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal,
                                 static_cast<int>(text.size()))
      .ToLocalChecked();
}

// The same callback and entry data that the class's prototype method was made with.
void OpFullMethods(zrt::OpCall& call) {
  v8::Isolate* isolate = call.isolate();
  v8::Local<v8::Context> context = call.context();
  BindingState& state = BindingState::Of(call.runtime());
  v8::Local<v8::Object> classes = v8::Object::New(isolate);
  for (const ClassDef* def : {&GPURenderPassEncoderClass(), &GPUComputePassEncoderClass(),
                              &GPURenderBundleEncoderClass()}) {
    v8::Local<v8::Object> methods = v8::Object::New(isolate);
    for (const EntryDef& entry : def->entries) {
      if (entry.kind != EntryKind::kMethod || entry.fast_function != nullptr) continue;
      // The empty signature means V8 does not check the receiver before entering the callback. The
      // entry's required count becomes the function's length, and calling it with new throws.
      v8::Local<v8::FunctionTemplate> templ = v8::FunctionTemplate::New(
          isolate, entry.callback, v8::External::New(isolate, state.NewSlot(def, &entry)),
          v8::Local<v8::Signature>(), entry.required, v8::ConstructorBehavior::kThrow);
      templ->SetClassName(Text(isolate, entry.name));
      methods->Set(context, Text(isolate, entry.name), templ->GetFunction(context).ToLocalChecked())
          .Check();
    }
    classes->Set(context, Text(isolate, InfoOf(def->id).name), methods).Check();
  }
  call.Return(classes);
}

// Returns [fast, slow, declined] for the named op. An unknown name, or a value that cannot be
// converted to a string, falls out of the loop and throws a type error.
void OpFastDrawCounts(zrt::OpCall& call) {
  v8::Isolate* isolate = call.isolate();
  v8::String::Utf8Value name(isolate, call[0]);
  const FastDrawCounts& counts = FastDrawCallCounts();
  for (size_t i = 0; i < kFastDrawOpCount; ++i) {
    const auto op = static_cast<FastDrawOp>(i);
    if (*name == nullptr || FastDrawOpName(op) != *name) continue;
    v8::Local<v8::Value> values[] = {
        v8::Number::New(isolate, static_cast<double>(counts.Fast(op))),
        v8::Number::New(isolate, static_cast<double>(counts.Slow(op))),
        v8::Number::New(isolate, static_cast<double>(counts.Declined(op)))};
    call.Return(v8::Array::New(isolate, values, 3));
    return;
  }
  call.Throw(zrt::OpError::Type("no fast op named " + std::string(*name ? *name : "")));
}

}  // namespace

zrt::Extension FastDrawTestExtension() {
  std::string imports = "op_test_full_methods, op_test_fast_draw_counts";
  std::string ops;
  for (size_t i = 0; i < kFastDrawOpCount; ++i) {
    const std::string name(FastDrawOpName(static_cast<FastDrawOp>(i)));
    // The list already holds two names, so a comma always comes first; ops starts empty and needs
    // the check. Names a and b give "a, b" in ops.
    imports += ", " + name;
    ops += (ops.empty() ? "" : ", ") + name;
  }
  // Built on the first call only; later calls reuse this string.
  static const std::string source =
      "import { " + imports + " } from \"ext:core/ops\";\n" +
      "globalThis.fullMethods = op_test_full_methods();\n" +
      "globalThis.fastDrawCounts = (name) => op_test_fast_draw_counts(name);\n" +
      "globalThis.fastOps = { " + ops + " };\n";
  zrt::Extension ext;
  ext.name = "kestrine_fast_draw_test";
  ext.entry_point = "ext:kestrine_fast_draw_test/entry.js";
  ext.modules.push_back({ext.entry_point, source});
  // These names must match the ones imported in the module source. The fast ops are imported there
  // too but not registered here.
  ext.ops = {{"op_test_full_methods", &OpFullMethods, std::nullopt},
             {"op_test_fast_draw_counts", &OpFastDrawCounts, std::nullopt}};
  return ext;
}

}  // namespace kestrine::testing

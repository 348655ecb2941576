/*
 * Carries an op's error from native code to the script wrapper around it, through a flag in memory
 * that both sides can read. Init makes the flag and the throwing function and must run before
 * Wrap, which hands both to the new wrapper. Stash stores an error and raises the flag; the
 * wrapper sees it once the native call returns and calls ThrowStashed, which lowers the flag and
 * throws. Wrappers made by one object share its single flag and single stored error.
 */
#include "runtime/fast_op_errors.h"

#include <v8-external.h>
#include <v8-isolate.h>
#include <v8-primitive.h>
#include <v8-script.h>

#include "runtime/messages.h"
#include "runtime/runtime.h"

namespace zrt {
namespace {

// Wrap pastes the name into script source, so only ASCII letters, digits, '_' and '$' pass, with
// no digit first: "op_2" passes, "2op" and "a-b" do not.
bool IsIdentifier(const std::string& name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' ||
              (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

}  // namespace

void FastOpErrors::Init(v8::Isolate* isolate, v8::Local<v8::Context> context) {
  v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(isolate, sizeof(int32_t));
  // Sharing ownership of the backing store keeps flag_ valid even if the ArrayBuffer object itself
  // is collected.
  flag_store_ = buffer->GetBackingStore();
  flag_ = static_cast<int32_t*>(flag_store_->Data());
  *flag_ = 0;
  flag_array_.Reset(isolate, v8::Int32Array::New(buffer, 0, 1));
  // The function holds a raw pointer to this object, which must therefore stay at the same address
  // for as long as a wrapper can call it.
  v8::Local<v8::Function> thrower =
      v8::Function::New(context, &ThrowStashed, v8::External::New(isolate, this), 0,
                        v8::ConstructorBehavior::kThrow)
          .ToLocalChecked();
  throw_stashed_.Reset(isolate, thrower);
}

zb::Result<v8::Local<v8::Function>> FastOpErrors::Wrap(v8::Isolate* isolate,
                                                       v8::Local<v8::Context> context,
                                                       v8::Local<v8::Function> raw,
                                                       const std::string& name, int arity) {
  if (!IsIdentifier(name)) {
    return zb::MakeError(zb::ErrorKind::kInternal, msg::OpNameNotIdentifier(name));
  }
  std::string params;
  // Arity 2 gives "a0, a1"; the same text serves as parameters and as arguments.
  for (int i = 0; i < arity; ++i) params += (i ? ", a" : "a") + std::to_string(i);
  std::string source = "(function (raw, flag, throwStashed) {\n"
                       "  return function " + name + "(" + params + ") {\n"
                       "    const result = raw(" + params + ");\n"
                       "    if (flag[0] !== 0) throwStashed();\n"
                       "    return result;\n"
                       "  };\n"
                       "})";
  v8::EscapableHandleScope scope(isolate);
  v8::Local<v8::String> text =
      v8::String::NewFromUtf8(isolate, source.c_str()).ToLocalChecked();
  v8::ScriptOrigin origin(isolate, v8::String::NewFromUtf8Literal(isolate, "ext:core/fast_op"));
  v8::Local<v8::Value> factory = v8::Script::Compile(context, text, &origin)
                                     .ToLocalChecked()
                                     ->Run(context)
                                     .ToLocalChecked();
  v8::Local<v8::Value> args[] = {raw, flag_array_.Get(isolate), throw_stashed_.Get(isolate)};
  v8::Local<v8::Value> wrapper = factory.As<v8::Function>()
                                     ->Call(context, v8::Undefined(isolate), 3, args)
                                     .ToLocalChecked();
  return scope.Escape(wrapper.As<v8::Function>());
}

// Each Stash overload empties the other's slot, so ThrowStashed finds just the latest error.
void FastOpErrors::Stash(OpError error) {
  op_error_ = std::move(error);
  exception_.Reset();
  *flag_ = 1;
}

void FastOpErrors::Stash(v8::Isolate* isolate, v8::Local<v8::Value> exception) {
  op_error_.reset();
  exception_.Reset(isolate, exception);
  *flag_ = 1;
}

// Global handles have to be released while the isolate is alive; Init must run again before
// another Wrap.
void FastOpErrors::Clear() {
  op_error_.reset();
  exception_.Reset();
  throw_stashed_.Reset();
  flag_array_.Reset();
}

void FastOpErrors::ThrowStashed(const v8::FunctionCallbackInfo<v8::Value>& info) {
  auto* self = static_cast<FastOpErrors*>(info.Data().As<v8::External>()->Value());
  v8::Isolate* isolate = info.GetIsolate();
  *self->flag_ = 0;
  if (!self->exception_.IsEmpty()) {
    // ThrowException only schedules the throw, which happens once this callback returns, so the
    // slot can be emptied afterwards.
    isolate->ThrowException(self->exception_.Get(isolate));
    self->exception_.Reset();
  } else if (self->op_error_) {
    Runtime& runtime = Runtime::From(isolate);
    isolate->ThrowException(
        runtime.errors().MakeException(isolate, runtime.context(), *self->op_error_));
    self->op_error_.reset();
  }
}

}  // namespace zrt

/*
 * Builds the JavaScript classes of the binding from `ClassDef` tables and holds the non-template
 * steps that the call glue shares. `BuildClass` gives the constructor and each natively backed
 * entry an `EntrySlot`, stored as the function's data. When script calls in, `SlotOf` gets that
 * slot back and a `Call` built on it supplies the state, class, error prefix and conversion scope
 * to the checks, conversions and returns. Failures travel as `OpError` values until they are
 * thrown, turned into a rejected promise, or stashed for a script wrapper to rethrow. Mistakes in
 * a class table abort the process instead of reaching script.
 */
#include "kestrine/glue.h"

#include <v8-context.h>
#include <v8-function.h>
#include <v8-script.h>
#include <v8-template.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "kestrine/messages.h"
#include "runtime/runtime.h"
#include "runtime/wrapper.h"

namespace kestrine {
namespace {

v8::Local<v8::String> V8String(v8::Isolate* isolate, std::string_view text) {
  // The length is passed because a `string_view` need not end in a null byte. `ToLocalChecked`
  // aborts on failure, so this suits names, messages and small sources; results of unbounded size
  // go through `ReturnString`.
  return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kInternalized,
                                 static_cast<int>(text.size()))
      .ToLocalChecked();
}

void IllegalConstructor(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  isolate->ThrowException(v8::Exception::TypeError(V8String(isolate, msg::kIllegalConstructor)));
}

v8::Local<v8::Name> EntryKey(v8::Isolate* isolate, const EntryDef& entry) {
  v8::Local<v8::String> name = V8String(isolate, entry.name);
  // `Symbol::For` uses the global registry, so script reaches the same key with
  // `Symbol.for(name)`.
  if (entry.symbol) return v8::Symbol::For(isolate, name);
  return name;
}

// A class table that contradicts itself is a broken build: say what and stop.
[[noreturn]] void BadClassTable(std::string_view class_name, std::string_view what) {
  std::fprintf(stderr, "%s\n", msg::BrokenClassTable(class_name, what).c_str());
  std::abort();
}

// The method that scripts see for a fast entry: `function <name>() { return w(this); }`, where
// `w` is the runtime's rethrowing wrapper of the native function. An entry that takes arguments
// (its `required` count) gets them and the number the script passed, which its native entries
// check: `function <name>(a0, a1) { return w(this, a0, a1, arguments.length); }`.
v8::Local<v8::Function> FastMethodWrapper(zrt::Runtime& runtime, const EntryDef& entry,
                                          v8::Local<v8::Function> native) {
  v8::Isolate* isolate = runtime.isolate();
  v8::Local<v8::Context> context = runtime.context();
  std::string name(entry.name);
  std::string params;
  // With `required` 2 this gives "a0, a1", and the arity below is 4: `this`, the two arguments and
  // `arguments.length`. With `required` 0 only `this` is passed, so the arity is 1.
  for (int i = 0; i < entry.required; ++i) params += (i ? ", a" : "a") + std::to_string(i);
  const int arity = entry.required == 0 ? 1 : entry.required + 2;
  auto wrapped = runtime.fast_op_errors().Wrap(isolate, context, native, name, arity);
  if (!wrapped.ok()) BadClassTable(name, wrapped.error().message);
  const std::string call_args =
      entry.required == 0 ? "this" : "this, " + params + ", arguments.length";
  // The name becomes source text, so it must be valid as a JavaScript function name; otherwise
  // compiling fails and `ToLocalChecked` aborts. The outer function exists to hold `w` in a
  // closure, which keeps the wrapped native function out of the script's scope.
  std::string source = "(function (w) { return function " + name + "(" + params +
                       ") { return w(" + call_args + "); }; })";
  v8::ScriptOrigin origin(isolate, V8String(isolate, "ext:kestrine/fast_method"));
  v8::Local<v8::Script> script =
      v8::Script::Compile(context, V8String(isolate, source), &origin).ToLocalChecked();
  v8::Local<v8::Value> factory = script->Run(context).ToLocalChecked();
  v8::Local<v8::Value> args[] = {*wrapped};
  return factory.As<v8::Function>()
      ->Call(context, v8::Undefined(isolate), 1, args)
      .ToLocalChecked()
      .As<v8::Function>();
}

}  // namespace

// ---- Call ----------------------------------------------------------------------------------

Call::Call(const v8::FunctionCallbackInfo<v8::Value>& info, const EntrySlot& slot)
    : info_(info),
      slot_(slot),
      scope_{info.GetIsolate(), info.GetIsolate()->GetCurrentContext(), &slot.state->keys(),
             &slot.state->arrays()} {}

Prefix Call::prefix() const { return CallPrefixOf(slot_.cls->id); }

// `ThrowException` only makes the exception pending and C++ carries on, so a caller must return to
// V8 without running more script.
void Call::Throw(const zrt::OpError& error) {
  isolate()->ThrowException(runtime().errors().MakeException(isolate(), context(), error));
}

Prefix CallPrefixOf(ClassId id) {
  // Built once, on the first call, and kept for the life of the process, so a `Prefix` that refers
  // to these strings does not dangle. The lookup uses the id as an index, so `kClasses` must be in
  // `ClassId` order.
  static const std::array<std::string, kClassCount> kPrefixes = [] {
    std::array<std::string, kClassCount> prefixes;
    for (size_t i = 0; i < kClassCount; ++i) prefixes[i] = msg::CallPrefix(kClasses[i].name);
    return prefixes;
  }();
  return kPrefixes[static_cast<size_t>(id)];
}

// ---- Shared steps --------------------------------------------------------------------------

namespace glue {

const EntrySlot& SlotOf(const v8::FunctionCallbackInfo<v8::Value>& info) {
  // The cast is unchecked: it holds only for functions whose data is the `External` that
  // `BuildClass` made, and the slot must outlive them.
  return *static_cast<const EntrySlot*>(info.Data().As<v8::External>()->Value());
}

const EntrySlot& SlotOf(v8::FastApiCallbackOptions& options) {
  // V8 10.2 keeps the function's data as a tagged value inside the options, not as a handle;
  // the field's address serves as a handle location for the duration of the call.
  v8::Value* location = &options.data;
  v8::Local<v8::Value> data = *reinterpret_cast<v8::Local<v8::Value>*>(&location);
  return *static_cast<const EntrySlot*>(data.As<v8::External>()->Value());
}

// Used where throwing is not possible, inside a fast call. The error waits in the runtime until
// the wrapper made by `FastMethodWrapper` picks it up after the call returns.
void StashFastError(const EntrySlot& slot, zrt::OpError error) {
  slot.state->runtime().fast_op_errors().Stash(std::move(error));
}

// Returns the error without throwing, so that asynchronous entries can reject with it. With
// `required` 2, one argument gives an error, while two or more give none; extra arguments are
// accepted.
std::optional<zrt::OpError> ArgumentCountError(Call& call) {
  const EntryDef& entry = call.entry();
  const int given = call.info().Length();
  if (entry.required == 0 || given >= entry.required) return std::nullopt;
  return zrt::OpError::Type(msg::ArgumentsRequired(call.prefix(), entry.required,
                                                   static_cast<size_t>(given)));
}

bool ThrowArgumentCount(Call& call) {
  if (auto error = ArgumentCountError(call)) {
    call.Throw(*error);
    return false;
  }
  return true;
}

zrt::OpError ReceiverError(ClassId id) {
  return zrt::OpError::Type(msg::ExpectedClass(InfoOf(id).name));
}

// The receiver is a parameter because the general form of a fast method gets it as its first
// argument, not as `This()`.
Object* CheckReceiver(Call& call, v8::Local<v8::Value> receiver) {
  Object* self = UnwrapObject(receiver, call.cls().id);
  if (self == nullptr) call.Throw(ReceiverError(call.cls().id));
  return self;
}

// An exception raised by script during conversion is left as it is; throwing here would replace
// the script's own error.
void ThrowConversionError(Call& call, ConversionError& error) {
  if (error.kind == ConversionErrorKind::kException) return;  // already pending
  call.Throw(error.ToOpError());
}

void ReturnRejected(Call& call, v8::Local<v8::Value> reason) {
  v8::Local<v8::Promise::Resolver> resolver;
  if (!v8::Promise::Resolver::New(call.context()).ToLocal(&resolver)) return;
  resolver->Reject(call.context(), reason).Check();
  call.info().GetReturnValue().Set(resolver->GetPromise());
}

// Makes the exception with the same factory as `Call::Throw`, so an asynchronous entry rejects
// with what a synchronous one would throw.
void ReturnRejected(Call& call, const zrt::OpError& error) {
  ReturnRejected(call,
                 call.runtime().errors().MakeException(call.isolate(), call.context(), error));
}

zrt::PendingPromise CreatePending(Call& call, v8::Local<v8::Promise>* promise) {
  return call.runtime().loop().CreatePending(promise);
}

void ReturnString(Call& call, std::string_view text) {
  v8::Local<v8::String> made;
  // The size is tested before the cast to `int`, which could otherwise turn a huge length
  // negative, and V8 reads -1 as "measure up to the null byte". The test counts UTF-8 bytes, which
  // are never fewer than the string's UTF-16 units.
  if (text.size() > static_cast<size_t>(v8::String::kMaxLength) ||
      !v8::String::NewFromUtf8(call.isolate(), text.data(), v8::NewStringType::kNormal,
                               static_cast<int>(text.size()))
           .ToLocal(&made)) {
    call.Throw(zrt::OpError::Type(std::string(msg::kStringTooLong)));
    return;
  }
  call.info().GetReturnValue().Set(made);
}

void LabelSetterGlue(const v8::FunctionCallbackInfo<v8::Value>& info) {
  Call call(info, SlotOf(info));
  // The receiver comes first, so a wrong `this` throws before the value's own `toString` can run.
  if (CheckReceiver(call, info.This()) == nullptr) return;
  // Converted so that a value that cannot be a string throws; labels never change.
  auto converted = ConvertDOMString(call.scope(), info[0], call.prefix(), ArgumentContext(0));
  if (!converted.ok()) ThrowConversionError(call, *converted.error());
}

void PendingGlue(const v8::FunctionCallbackInfo<v8::Value>& info) {
  Call call(info, SlotOf(info));
  const ClassId id = call.cls().id;
  // The first failure wins: count, then receiver, then "not available". A call with too few
  // arguments therefore reports the count even though the entry has no body yet.
  std::optional<zrt::OpError> error = ArgumentCountError(call);
  if (!error && UnwrapObject(info.This(), id) == nullptr) error = ReceiverError(id);
  if (!error) error = zrt::OpError::Generic(msg::NotAvailable(InfoOf(id).name, call.entry().name));
  if (call.entry().async) {
    ReturnRejected(call, *error);
  } else {
    call.Throw(*error);
  }
}

}  // namespace glue

// ---- Classes -------------------------------------------------------------------------------

namespace internal {

// `AttachToConstructed` has already given up its `unique_ptr`, so from here `release` is the means
// of freeing `record`.
void AttachRecord(zrt::Runtime& runtime, v8::Local<v8::Object> object, ClassId id, void* record,
                  Object::ReleaseFn release) {
  Object::Attach(runtime.isolate(), object, id, record, release,
                 BindingState::Of(runtime).live_objects());
}

}  // namespace internal

v8::Local<v8::FunctionTemplate> BuildClass(zrt::Runtime& runtime, const ClassDef& def) {
  BindingState& state = BindingState::Of(runtime);
  state.Attach(runtime);
  v8::Isolate* isolate = runtime.isolate();
  const ClassInfo& info = InfoOf(def.id);

  v8::FunctionCallback constructor = nullptr;
  switch (info.constructor) {
    case ConstructorKind::kIllegal:
      constructor = &IllegalConstructor;
      break;
    case ConstructorKind::kReal:
      if (def.constructor == nullptr) BadClassTable(info.name, msg::kRealConstructorMissing);
      constructor = def.constructor;
      break;
    case ConstructorKind::kNone:
      break;
  }
  // The constructor's slot has a null entry, so constructor code must not use `Call::entry()` or
  // the argument count checks, which dereference it.
  v8::Local<v8::FunctionTemplate> templ = v8::FunctionTemplate::New(
      isolate, constructor, v8::External::New(isolate, state.NewSlot(&def, nullptr)));
  templ->SetClassName(V8String(isolate, info.name));
  templ->ReadOnlyPrototype();
  templ->InstanceTemplate()->SetInternalFieldCount(zrt::kWrapperFieldCount);
  v8::Local<v8::ObjectTemplate> proto = templ->PrototypeTemplate();

  // The empty signature leaves receiver checks to the glue, and `kThrow` makes `new` on a method
  // or accessor function a TypeError.
  auto entry_template = [&](const EntryDef& entry, int length,
                            const v8::CFunction* fast) -> v8::Local<v8::FunctionTemplate> {
    v8::Local<v8::FunctionTemplate> made = v8::FunctionTemplate::New(
        isolate, entry.callback, v8::External::New(isolate, state.NewSlot(&def, &entry)),
        v8::Local<v8::Signature>(), length, v8::ConstructorBehavior::kThrow,
        v8::SideEffectType::kHasSideEffect, fast);
    made->SetClassName(V8String(isolate, entry.name));
    return made;
  };

  std::vector<const EntryDef*> fast_entries;
  for (size_t i = 0; i < def.entries.size(); ++i) {
    const EntryDef& entry = def.entries[i];
    if (entry.callback == nullptr) BadClassTable(info.name, entry.name);
    v8::Local<v8::Name> key = EntryKey(isolate, entry);
    switch (entry.kind) {
      case EntryKind::kGetter: {
        v8::Local<v8::FunctionTemplate> setter;
        // A getter takes the setter of the same name directly after it, and the extra `++i` steps
        // over that setter: a pair at 3 and 4 resumes at 5. `entry` still refers to the getter.
        // Without a setter the handle stays empty and the property is read-only.
        if (i + 1 < def.entries.size() && def.entries[i + 1].kind == EntryKind::kSetter &&
            def.entries[i + 1].name == entry.name) {
          setter = entry_template(def.entries[i + 1], 1, nullptr);
          ++i;
        }
        proto->SetAccessorProperty(key, entry_template(entry, 0, nullptr), setter);
        break;
      }
      case EntryKind::kSetter:
        // A setter always follows its getter in the table.
        BadClassTable(info.name, msg::kSetterWithoutGetter);
      case EntryKind::kMethod:
        if (entry.fast_function != nullptr) {
          // The method itself is a script wrapper made below; this keeps the entry's place.
          proto->Set(key, v8::Undefined(isolate));
          fast_entries.push_back(&entry);
        } else {
          proto->Set(key, entry_template(entry, entry.required, nullptr));
        }
        break;
    }
  }
  state.SetTemplate(def.id, templ);

  // `GetFunction` instantiates the template, and V8 forbids changing it afterwards, so all
  // template work comes before this. The fast methods are real functions of `runtime.context()`
  // and are defined on that context's prototype object only.
  if (!fast_entries.empty()) {
    v8::Local<v8::Context> context = runtime.context();
    v8::Local<v8::Function> ctor = templ->GetFunction(context).ToLocalChecked();
    v8::Local<v8::Object> prototype =
        ctor->Get(context, V8String(isolate, "prototype")).ToLocalChecked().As<v8::Object>();
    for (const EntryDef* entry : fast_entries) {
      // The length 1 belongs to the hidden native function. Scripts see the wrapper's `length`,
      // which comes from its own parameters.
      v8::Local<v8::Function> native =
          entry_template(*entry, 1, entry->fast_function)->GetFunction(context).ToLocalChecked();
      // Redefining the placeholder keeps its position in the property order. It was set without
      // `DontDelete`, so it is configurable and `Check` passes.
      prototype
          ->DefineOwnProperty(context, EntryKey(isolate, *entry),
                              FastMethodWrapper(runtime, *entry, native), v8::None)
          .Check();
    }
  }
  return templ;
}

}  // namespace kestrine

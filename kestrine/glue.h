// The method glue: how every getter, setter and method of every binding class is called.
//
// A class states its script surface in one block, a `ClassDef` whose entries are made with the
// templates below; the dispatch steps exist once, here:
//   1. the handle scope that the engine opens around every call of a native function (the
//      glue opens none of its own: it would only nest inside the engine's);
//   2. the argument count, for entries that declare one, before the receiver:
//      "Failed to execute 'call' on '<Class>': 1 argument required, but only 0 present";
//   3. the receiver, which must be a binding object of the class: TypeError "expected <Class>";
//   4. the arguments in order (a missing one is undefined), each converted with the prefix
//      "Failed to execute 'call' on '<Class>'" and the context "Argument <n>"; the first failure
//      is thrown as a TypeError, or a script exception raised while converting goes on
//      unchanged, and the body does not run;
//   5. the body, with the record and the converted values; an `OpError` it returns is thrown
//      as its class;
//   6. the result: nothing is null, a new record becomes a new wrapper of its class, strings,
//      numbers and script values are returned as they are.
// Asynchronous entries catch every failure of steps 2 to 4 and return a rejected promise
// instead; their body receives the pending promise and settles it through the runtime's loop.
// Fast-marked entries also get a fast form that V8 may call from optimised code; it checks the
// receiver and runs the same body, and its errors are rethrown by a small script wrapper because
// a throw from under a V8 10.2 fast call skips the handlers of the optimised caller.
//
// A body has the shape `Result Body(Call&, Record&, Args...)`; an asynchronous body
// `void Body(Call&, Record&, Args..., zrt::PendingPromise)`; a fast body
// `Outcome<void> Body(BindingState&, Record&)` (it may not touch script values).
#pragma once

#include <v8-exception.h>
#include <v8-external.h>
#include <v8-fast-api-calls.h>
#include <v8-function-callback.h>
#include <v8-isolate.h>
#include <v8-primitive.h>
#include <v8-promise.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kestrine/binding_state.h"
#include "kestrine/class_id.h"
#include "kestrine/object.h"
#include "kestrine/webidl_error.h"
#include "kestrine/webidl_primitives.h"
#include "kestrine/webidl_scope.h"
#include "runtime/async_op.h"
#include "runtime/op_error.h"

namespace zrt {
class Runtime;
}

namespace kestrine {

// ---- The surface of a class ----------------------------------------------------------------

enum class EntryKind : uint8_t { kGetter, kSetter, kMethod };

struct EntryDef {
  std::string_view name;
  EntryKind kind = EntryKind::kMethod;
  bool async = false;     // returns a promise
  bool fast = false;      // also has a fast form
  bool symbol = false;    // installed under the registered symbol of its name
  uint8_t required = 0;   // arguments checked before the receiver; 0: no check
  // Where "Argument <n>" starts counting for this entry's first script argument: 0 for most,
  // 1 when the native operation takes a leading parameter that scripts do not pass.
  uint8_t first_argument = 0;
  bool pending = false;   // the body belongs to a part of the binding not built yet
  v8::FunctionCallback callback = nullptr;
  const v8::CFunction* fast_function = nullptr;  // the fast form; its function takes the receiver
};

struct ClassDef {
  ClassId id;
  std::vector<EntryDef> entries;
  // The constructor of a class whose constructor kind is kReal.
  v8::FunctionCallback constructor = nullptr;
};

// Options of an entry that the templates cannot see.
struct EntryOptions {
  uint8_t required = 0;
  uint8_t first_argument = 0;
};

// ---- Values a body works with --------------------------------------------------------------

// A body's result or its error, thrown as the error's class.
template <typename T>
class [[nodiscard]] Outcome {
 public:
  Outcome(T value) : v_(std::move(value)) {}          // NOLINT: implicit, like a result
  Outcome(zrt::OpError error) : v_(std::move(error)) {}  // NOLINT
  bool ok() const { return v_.index() == 0; }
  T& value() { return std::get<0>(v_); }
  zrt::OpError& error() { return std::get<1>(v_); }

 private:
  std::variant<T, zrt::OpError> v_;
};

template <>
class [[nodiscard]] Outcome<void> {
 public:
  Outcome() = default;
  Outcome(zrt::OpError error) : error_(std::move(error)) {}  // NOLINT
  bool ok() const { return !error_.has_value(); }
  zrt::OpError& error() { return *error_; }

 private:
  std::optional<zrt::OpError> error_;
};

// One call of an entry, as its body sees it.
class Call {
 public:
  Call(const v8::FunctionCallbackInfo<v8::Value>& info, const EntrySlot& slot);

  v8::Isolate* isolate() const { return scope_.isolate; }
  v8::Local<v8::Context> context() const { return scope_.context; }
  zrt::Runtime& runtime() const { return slot_.state->runtime(); }
  BindingState& state() const { return *slot_.state; }
  ConvScope& scope() { return scope_; }
  const v8::FunctionCallbackInfo<v8::Value>& info() const { return info_; }
  const ClassDef& cls() const { return *slot_.cls; }
  const EntryDef& entry() const { return *slot_.entry; }
  // "Failed to execute 'call' on '<Class>'".
  Prefix prefix() const;

  // A new wrapper owning `record`.
  template <typename R>
  v8::Local<v8::Object> Wrap(std::unique_ptr<R> record) {
    return kestrine::Wrap(state(), scope_.context, std::move(record));
  }

  // Throws the exception of the error's class.
  void Throw(const zrt::OpError& error);

 private:
  const v8::FunctionCallbackInfo<v8::Value>& info_;
  const EntrySlot& slot_;
  ConvScope scope_;
};

// The class prefix "Failed to execute 'call' on '<Class>'", static for the process.
Prefix CallPrefixOf(ClassId id);

// ---- Shared steps --------------------------------------------------------------------------

namespace glue {

const EntrySlot& SlotOf(const v8::FunctionCallbackInfo<v8::Value>& info);
// Step 2 when too few arguments came: throws, and is false.
bool ThrowArgumentCount(Call& call);
// Step 2; false when it threw.
inline bool CheckArgumentCount(Call& call) {
  const uint8_t required = call.entry().required;
  if (required == 0 || call.info().Length() >= required) return true;
  return ThrowArgumentCount(call);
}
// The same checks producing an error instead of throwing (asynchronous entries).
std::optional<zrt::OpError> ArgumentCountError(Call& call);
// Step 3; null when it threw.
Object* CheckReceiver(Call& call, v8::Local<v8::Value> receiver);
zrt::OpError ReceiverError(ClassId id);
// Step 4's failure: throws the conversion error (a pending exception stays as it is).
void ThrowConversionError(Call& call, ConversionError& error);
// A rejected promise with `reason` (or the exception of `error`), returned from the call.
void ReturnRejected(Call& call, v8::Local<v8::Value> reason);
void ReturnRejected(Call& call, const zrt::OpError& error);
// The promise of an asynchronous body and the token that settles it on the loop thread.
zrt::PendingPromise CreatePending(Call& call, v8::Local<v8::Promise>* promise);
// The string result, or the allocation error thrown.
void ReturnString(Call& call, std::string_view text);

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Step 6 for every result type.
template <typename T>
void Return(Call& call, T&& value) {
  using V = std::decay_t<T>;
  auto rv = call.info().GetReturnValue();
  if constexpr (std::is_same_v<V, std::nullptr_t>) {
    rv.SetNull();
  } else if constexpr (std::is_same_v<V, bool>) {
    rv.Set(value);
  } else if constexpr (std::is_same_v<V, int32_t> || std::is_same_v<V, uint32_t>) {
    rv.Set(value);
  } else if constexpr (std::is_arithmetic_v<V>) {
    rv.Set(static_cast<double>(value));
  } else if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, std::string_view>) {
    ReturnString(call, value);
  } else if constexpr (std::is_convertible_v<V, v8::Local<v8::Value>>) {
    rv.Set(v8::Local<v8::Value>(value));
  } else if constexpr (requires { V::element_type::kClassId; }) {
    rv.Set(call.Wrap(std::move(value)));
  } else if constexpr (IsOptional<V>::value) {
    if (value.has_value()) {
      Return(call, std::move(*value));
    } else {
      rv.SetNull();
    }
  } else if constexpr (requires { value.ok(); value.error(); }) {
    // An Outcome.
    if (!value.ok()) {
      call.Throw(value.error());
    } else if constexpr (requires { value.value(); }) {
      Return(call, std::move(value.value()));
    } else {
      rv.SetNull();
    }
  } else {
    static_assert(sizeof(V) == 0, "unsupported result type of a binding body");
  }
}

template <typename F>
struct BodyTraits;
template <typename Ret, typename R, typename... A>
struct BodyTraits<Ret (*)(Call&, R&, A...)> {
  using Record = R;
};
template <typename R>
struct FastBodyTraits;
template <typename Ret, typename R>
struct FastBodyTraits<Ret (*)(BindingState&, R&)> {
  using Record = R;
  using Result = Ret;
};

}  // namespace glue

// ---- Arguments -----------------------------------------------------------------------------

// One converted argument: its converter, and its number in "Argument <n>" when that is not the
// entry's count (the first argument's number plus its position).
template <auto kConvert, int kNumber = -1>
struct Arg {
  using Value = std::decay_t<decltype(std::declval<decltype(kConvert(
                                          std::declval<ConvScope&>(), v8::Local<v8::Value>(),
                                          Prefix(), std::declval<const ErrorContext&>()))&>()
                                          .value())>;

  static bool Convert(Call& call, int position, Value& out, ConversionErrorPtr& error) {
    const int number = kNumber >= 0 ? kNumber : call.entry().first_argument + position;
    auto converted =
        kConvert(call.scope(), call.info()[position], call.prefix(), ArgumentContext(number));
    if (!converted.ok()) {
      error = converted.take_error();
      return false;
    }
    out = std::move(converted).value();
    return true;
  }
};

namespace glue {

template <typename... Args, size_t... I>
bool ConvertArgs(Call& call, std::tuple<typename Args::Value...>& values,
                 ConversionErrorPtr& error, std::index_sequence<I...>) {
  return (Args::Convert(call, static_cast<int>(I), std::get<I>(values), error) && ...);
}

template <auto kBody, typename... Args>
void MethodGlue(const v8::FunctionCallbackInfo<v8::Value>& info) {
  using R = typename BodyTraits<decltype(kBody)>::Record;
  Call call(info, SlotOf(info));
  if (!CheckArgumentCount(call)) return;
  Object* self = CheckReceiver(call, info.This());
  if (self == nullptr) return;
  std::tuple<typename Args::Value...> values;
  ConversionErrorPtr error;
  if (!ConvertArgs<Args...>(call, values, error, std::index_sequence_for<Args...>{})) {
    ThrowConversionError(call, *error);
    return;
  }
  R& record = *static_cast<R*>(self->record());
  using Result = std::invoke_result_t<decltype(kBody), Call&, R&, typename Args::Value&&...>;
  if constexpr (std::is_void_v<Result>) {
    std::apply([&](auto&... v) { kBody(call, record, std::move(v)...); }, values);
    info.GetReturnValue().SetNull();
  } else {
    Return(call, std::apply([&](auto&... v) { return kBody(call, record, std::move(v)...); },
                            values));
  }
}

template <auto kBody, typename... Args>
void AsyncMethodGlue(const v8::FunctionCallbackInfo<v8::Value>& info) {
  using R = typename BodyTraits<decltype(kBody)>::Record;
  Call call(info, SlotOf(info));
  v8::TryCatch try_catch(info.GetIsolate());
  if (auto error = ArgumentCountError(call)) {
    ReturnRejected(call, *error);
    return;
  }
  Object* self = UnwrapObject(info.This(), call.cls().id);
  if (self == nullptr) {
    ReturnRejected(call, ReceiverError(call.cls().id));
    return;
  }
  std::tuple<typename Args::Value...> values;
  ConversionErrorPtr error;
  if (!ConvertArgs<Args...>(call, values, error, std::index_sequence_for<Args...>{})) {
    if (error->kind == ConversionErrorKind::kException) {
      v8::Local<v8::Value> exception = try_catch.Exception();
      try_catch.Reset();
      ReturnRejected(call, exception);
    } else {
      ReturnRejected(call, error->ToOpError());
    }
    return;
  }
  v8::Local<v8::Promise> promise;
  zrt::PendingPromise pending = CreatePending(call, &promise);
  R& record = *static_cast<R*>(self->record());
  std::apply([&](auto&... v) { kBody(call, record, std::move(v)..., std::move(pending)); },
             values);
  info.GetReturnValue().Set(promise);
}

template <auto kBody>
void GetterGlue(const v8::FunctionCallbackInfo<v8::Value>& info) {
  using R = typename BodyTraits<decltype(kBody)>::Record;
  Call call(info, SlotOf(info));
  Object* self = CheckReceiver(call, info.This());
  if (self == nullptr) return;
  Return(call, kBody(call, *static_cast<R*>(self->record())));
}

template <auto kBody, typename Arg0>
void SetterGlue(const v8::FunctionCallbackInfo<v8::Value>& info) {
  using R = typename BodyTraits<decltype(kBody)>::Record;
  Call call(info, SlotOf(info));
  Object* self = CheckReceiver(call, info.This());
  if (self == nullptr) return;
  typename Arg0::Value value;
  ConversionErrorPtr error;
  if (!Arg0::Convert(call, 0, value, error)) {
    ThrowConversionError(call, *error);
    return;
  }
  if constexpr (std::is_void_v<std::invoke_result_t<decltype(kBody), Call&, R&,
                                                    typename Arg0::Value&&>>) {
    kBody(call, *static_cast<R*>(self->record()), std::move(value));
  } else {
    auto outcome = kBody(call, *static_cast<R*>(self->record()), std::move(value));
    if (!outcome.ok()) call.Throw(outcome.error());
  }
}

// The label setter of every class: converts its value as a DOMString and discards it, so a
// value that cannot be converted throws and a label never changes.
void LabelSetterGlue(const v8::FunctionCallbackInfo<v8::Value>& info);
// Entries whose bodies are not built yet: the count and receiver checks, then an Error.
void PendingGlue(const v8::FunctionCallbackInfo<v8::Value>& info);

// The fast form's two native entries. The function takes the receiver as its first argument
// (the installed method is a script wrapper that passes `this`).
template <auto kBody>
struct FastMethod {
  using Traits = FastBodyTraits<decltype(kBody)>;
  using R = typename Traits::Record;

  static void Slow(const v8::FunctionCallbackInfo<v8::Value>& info) {
    Call call(info, SlotOf(info));
    Object* self = CheckReceiver(call, info[0]);
    if (self == nullptr) return;
    if constexpr (std::is_void_v<typename Traits::Result>) {
      kBody(call.state(), *static_cast<R*>(self->record()));
    } else {
      auto outcome = kBody(call.state(), *static_cast<R*>(self->record()));
      if (!outcome.ok()) {
        call.Throw(outcome.error());
        return;
      }
    }
    info.GetReturnValue().SetNull();
  }

  static void Fast(v8::Local<v8::Object> /*function_receiver*/, v8::Local<v8::Value> self,
                   v8::FastApiCallbackOptions& options);

  static inline const v8::CFunction kFunction = v8::CFunction::Make(&Fast);
};

// From a fast call: the entry's slot, read from the options' data.
const EntrySlot& SlotOf(v8::FastApiCallbackOptions& options);
// Stashes an error of a fast call for the script wrapper to rethrow.
void StashFastError(const EntrySlot& slot, zrt::OpError error);

template <auto kBody>
void FastMethod<kBody>::Fast(v8::Local<v8::Object> /*function_receiver*/,
                             v8::Local<v8::Value> self, v8::FastApiCallbackOptions& options) {
  const EntrySlot& slot = SlotOf(options);
  Object* object = UnwrapObject(self, slot.cls->id);
  if (object == nullptr) {
    StashFastError(slot, ReceiverError(slot.cls->id));
    return;
  }
  if constexpr (std::is_void_v<typename Traits::Result>) {
    kBody(*slot.state, *static_cast<R*>(object->record()));
  } else {
    auto outcome = kBody(*slot.state, *static_cast<R*>(object->record()));
    if (!outcome.ok()) StashFastError(slot, std::move(outcome.error()));
  }
}

// A fast form that hands the call to the general form whenever `kDecline(record)` is true (for
// work a fast call must not do, such as detaching array buffers), and otherwise runs the body.
template <auto kBody, auto kDecline>
struct FastMethodUnless {
  using R = typename FastMethod<kBody>::R;

  static void Fast(v8::Local<v8::Object> /*function_receiver*/, v8::Local<v8::Value> self,
                   v8::FastApiCallbackOptions& options) {
    const EntrySlot& slot = SlotOf(options);
    Object* object = UnwrapObject(self, slot.cls->id);
    if (object == nullptr) {
      StashFastError(slot, ReceiverError(slot.cls->id));
      return;
    }
    R& record = *static_cast<R*>(object->record());
    if (kDecline(record)) {
      options.fallback = true;
      return;
    }
    if constexpr (std::is_void_v<typename FastMethod<kBody>::Traits::Result>) {
      kBody(*slot.state, record);
    } else {
      auto outcome = kBody(*slot.state, record);
      if (!outcome.ok()) StashFastError(slot, std::move(outcome.error()));
    }
  }

  static inline const v8::CFunction kFunction = v8::CFunction::Make(&Fast);
};

}  // namespace glue

// ---- Entry makers --------------------------------------------------------------------------

template <auto kBody, typename... Args>
EntryDef Method(std::string_view name, EntryOptions options = {}) {
  return {name, EntryKind::kMethod, false, false, false, options.required,
          options.first_argument, false, &glue::MethodGlue<kBody, Args...>, nullptr};
}

template <auto kBody, typename... Args>
EntryDef AsyncMethod(std::string_view name, EntryOptions options = {}) {
  return {name, EntryKind::kMethod, true, false, false, options.required,
          options.first_argument, false, &glue::AsyncMethodGlue<kBody, Args...>, nullptr};
}

template <auto kBody>
EntryDef FastMethod(std::string_view name) {
  return {name, EntryKind::kMethod, false, true, false, 0, 0, false,
          &glue::FastMethod<kBody>::Slow, &glue::FastMethod<kBody>::kFunction};
}

// A fast-marked method whose fast form declines (falls back to the general form) when
// `kDecline(record)` holds.
template <auto kBody, auto kDecline>
EntryDef FastMethodUnless(std::string_view name) {
  EntryDef entry = FastMethod<kBody>(name);
  entry.fast_function = &glue::FastMethodUnless<kBody, kDecline>::kFunction;
  return entry;
}

template <auto kBody>
EntryDef Getter(std::string_view name) {
  return {name, EntryKind::kGetter, false, false, false, 0, 0, false, &glue::GetterGlue<kBody>,
          nullptr};
}

template <auto kBody, typename Arg0>
EntryDef Setter(std::string_view name) {
  return {name, EntryKind::kSetter, false, false, false, 0, 0, false,
          &glue::SetterGlue<kBody, Arg0>, nullptr};
}

// A method installed under the registered symbol of its name.
template <auto kBody>
EntryDef SymbolMethod(std::string_view name) {
  return {name, EntryKind::kMethod, false, false, true, 0, 0, false,
          &glue::MethodGlue<kBody>, nullptr};
}

namespace glue {
template <typename R>
std::string_view LabelOf(Call& /*call*/, R& record) {
  return record.label;
}
}  // namespace glue

// The `label` getter (the label given at creation, empty when none) of a record with a
// `label` string, and the shared setter.
template <typename R>
EntryDef LabelGetter() {
  return Getter<&glue::LabelOf<R>>("label");
}
inline EntryDef LabelSetter() {
  return {"label", EntryKind::kSetter, false, false, false, 0, 0, false, &glue::LabelSetterGlue,
          nullptr};
}

// An entry whose body is not built yet; its marks and argument count are the class table's.
struct PendingMarks {
  bool async = false;
  bool fast = false;
  bool symbol = false;
  uint8_t required = 0;
};
inline EntryDef Pending(std::string_view name, EntryKind kind, PendingMarks marks = {}) {
  return {name, kind, marks.async, marks.fast, marks.symbol, marks.required, 0, true,
          &glue::PendingGlue, nullptr};
}

// ---- Classes -------------------------------------------------------------------------------

// The template of a class for `runtime`: constructor, prototype entries, wrapper fields.
// Registered once per runtime by the extension.
v8::Local<v8::FunctionTemplate> BuildClass(zrt::Runtime& runtime, const ClassDef& def);

namespace internal {
void AttachRecord(zrt::Runtime& runtime, v8::Local<v8::Object> object, ClassId id, void* record,
                  Object::ReleaseFn release);
}

// For a real constructor: binds `record` to the object being constructed.
template <typename R>
void AttachToConstructed(zrt::Runtime& runtime, const v8::FunctionCallbackInfo<v8::Value>& info,
                         std::unique_ptr<R> record) {
  internal::AttachRecord(runtime, info.This(), R::kClassId, record.release(),
                         [](void* data) { delete static_cast<R*>(data); });
}

}  // namespace kestrine

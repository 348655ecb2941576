// Conversions of the WebIDL primitive types, sequences and records, with the error kinds and
// texts of the binding. Integer conversions take the options [Clamp] and [EnforceRange].
//
// What ends a conversion with the script's own exception (kException): a property read or an
// iteration step that throws, and a string conversion that throws. A number conversion that
// throws is the type's wrong-type error instead, and its exception is cleared.
#pragma once

#include <v8-array-buffer.h>
#include <v8-container.h>
#include <v8-function.h>
#include <v8-local-handle.h>
#include <v8-object.h>
#include <v8-primitive.h>
#include <v8-value.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrine/messages.h"
#include "kestrine/webidl_error.h"
#include "kestrine/webidl_scope.h"

namespace kestrine {

struct IntOptions {
  bool clamp = false;
  bool enforce_range = false;
};
inline constexpr IntOptions kEnforceRange{false, true};
inline constexpr IntOptions kClamp{true, false};
inline constexpr IntOptions kNoIntOptions{};

// The integer types of WebIDL by bit length and signedness.
enum class IntType : uint8_t {
  kByte,
  kOctet,
  kShort,
  kUnsignedShort,
  kLong,
  kUnsignedLong,
  kLongLong,
  kUnsignedLongLong,
};

// The converted integer as the two's-complement bits of the type's value, widened to 64 bits.
Converted<uint64_t> ConvertInteger(ConvScope& scope, v8::Local<v8::Value> value, Prefix prefix,
                                   const ErrorContext& context, IntType type,
                                   IntOptions options);

template <IntOptions kOptions = kNoIntOptions>
Converted<uint16_t> ConvertUnsignedShort(ConvScope& scope, v8::Local<v8::Value> value,
                                         Prefix prefix, const ErrorContext& context) {
  auto converted = ConvertInteger(scope, value, prefix, context, IntType::kUnsignedShort, kOptions);
  if (!converted) return converted.take_error();
  return static_cast<uint16_t>(converted.value());
}

template <IntOptions kOptions = kNoIntOptions>
Converted<int32_t> ConvertLong(ConvScope& scope, v8::Local<v8::Value> value, Prefix prefix,
                               const ErrorContext& context) {
  auto converted = ConvertInteger(scope, value, prefix, context, IntType::kLong, kOptions);
  if (!converted) return converted.take_error();
  return static_cast<int32_t>(converted.value());
}

template <IntOptions kOptions = kNoIntOptions>
Converted<uint32_t> ConvertUnsignedLong(ConvScope& scope, v8::Local<v8::Value> value,
                                        Prefix prefix, const ErrorContext& context) {
  // The common case, a small whole number, needs no conversion at all.
  if (value->IsUint32()) return value.As<v8::Uint32>()->Value();
  auto converted = ConvertInteger(scope, value, prefix, context, IntType::kUnsignedLong, kOptions);
  if (!converted) return converted.take_error();
  return static_cast<uint32_t>(converted.value());
}

template <IntOptions kOptions = kNoIntOptions>
Converted<int64_t> ConvertLongLong(ConvScope& scope, v8::Local<v8::Value> value, Prefix prefix,
                                   const ErrorContext& context) {
  auto converted = ConvertInteger(scope, value, prefix, context, IntType::kLongLong, kOptions);
  if (!converted) return converted.take_error();
  return static_cast<int64_t>(converted.value());
}

template <IntOptions kOptions = kNoIntOptions>
Converted<uint64_t> ConvertUnsignedLongLong(ConvScope& scope, v8::Local<v8::Value> value,
                                            Prefix prefix, const ErrorContext& context) {
  if (value->IsUint32()) return value.As<v8::Uint32>()->Value();
  auto converted =
      ConvertInteger(scope, value, prefix, context, IntType::kUnsignedLongLong, kOptions);
  if (!converted) return converted.take_error();
  return static_cast<uint64_t>(converted.value());
}

// `float` and `double` refuse NaN and the infinities ("is not a finite number"); `float` also
// refuses values beyond its range. A number conversion that throws is "can not be converted to
// a float" for both.
Converted<float> ConvertFloat(ConvScope& scope, v8::Local<v8::Value> value, Prefix prefix,
                              const ErrorContext& context);
Converted<float> ConvertUnrestrictedFloat(ConvScope& scope, v8::Local<v8::Value> value,
                                          Prefix prefix, const ErrorContext& context);
Converted<double> ConvertDouble(ConvScope& scope, v8::Local<v8::Value> value, Prefix prefix,
                                const ErrorContext& context);
Converted<double> ConvertUnrestrictedDouble(ConvScope& scope, v8::Local<v8::Value> value,
                                            Prefix prefix, const ErrorContext& context);

Converted<bool> ConvertBoolean(ConvScope& scope, v8::Local<v8::Value> value, Prefix prefix,
                               const ErrorContext& context);

// UTF-8 of the value's string conversion; unpaired surrogates become U+FFFD.
Converted<std::string> ConvertDOMString(ConvScope& scope, v8::Local<v8::Value> value,
                                        Prefix prefix, const ErrorContext& context);
// Every code unit must be at most 0xFF; the bytes are kept as they are.
Converted<std::string> ConvertByteString(ConvScope& scope, v8::Local<v8::Value> value,
                                         Prefix prefix, const ErrorContext& context);

// The UTF-8 text of a script string.
std::string Utf8Of(v8::Isolate* isolate, v8::Local<v8::String> text);

// How many sequences this thread read by index instead of through the iteration protocol (tests
// see which road a conversion took).
uint64_t& ThreadArrayIndexWalks();

// The iteration protocol over `value` (any value that converts to an object with a callable
// iterator method, so a string is walked by characters), calling `each(element, index)` for
// every element; `each` returns a null error to go on.
template <typename Each>
ConversionErrorPtr IterateSequence(ConvScope& scope, v8::Local<v8::Value> value, Prefix prefix,
                                   const ErrorContext& context, Each&& each);
// The same from the iterator method already read from `value`.
template <typename Each>
ConversionErrorPtr IterateWithMethod(ConvScope& scope, v8::Local<v8::Value> value,
                                     v8::Local<v8::Value> method, Prefix prefix,
                                     const ErrorContext& context, Each&& each);

// sequence<T> with the element converter `kConvert`; elements have the context
// "<context>, index <i>". `List` is any list with `push_back` (a per-call list of a few elements
// may keep them inline).
template <typename List, auto kConvert>
Converted<List> ConvertSequenceInto(ConvScope& scope, v8::Local<v8::Value> value, Prefix prefix,
                                    const ErrorContext& context) {
  List out;
  ConversionErrorPtr error = IterateSequence(
      scope, value, prefix, context,
      [&](v8::Local<v8::Value> element, size_t index) -> ConversionErrorPtr {
        ErrorContext element_context = ErrorContext::Element(context, index);
        auto converted = kConvert(scope, element, prefix, element_context);
        if (!converted) return converted.take_error();
        out.push_back(std::move(converted).value());
        return nullptr;
      });
  if (error) return error;
  return out;
}

template <typename T, auto kConvert>
Converted<std::vector<T>> ConvertSequence(ConvScope& scope, v8::Local<v8::Value> value,
                                          Prefix prefix, const ErrorContext& context) {
  return ConvertSequenceInto<std::vector<T>, kConvert>(scope, value, prefix, context);
}

// record<DOMString, T>: the object's own enumerable string-keyed properties in the engine's
// order, each key converted as a DOMString and each value read and converted with `kConvert`.
// A key met twice keeps its first position and takes the later value.
template <typename T>
using Record = std::vector<std::pair<std::string, T>>;

namespace internal {
// The keys of a record and a reader of its values; shared by every record instance.
ConversionErrorPtr RecordKeys(ConvScope& scope, v8::Local<v8::Value> value, Prefix prefix,
                              const ErrorContext& context, v8::Local<v8::Object>* object,
                              v8::Local<v8::Array>* keys);
}  // namespace internal

template <typename T, auto kConvert>
Converted<Record<T>> ConvertRecord(ConvScope& scope, v8::Local<v8::Value> value, Prefix prefix,
                                   const ErrorContext& context) {
  v8::Local<v8::Object> object;
  v8::Local<v8::Array> keys;
  if (auto error = internal::RecordKeys(scope, value, prefix, context, &object, &keys)) {
    return error;
  }
  Record<T> out;
  for (uint32_t i = 0; i < keys->Length(); ++i) {
    v8::Local<v8::Value> key;
    v8::Local<v8::Value> element;
    if (!keys->Get(scope.context, i).ToLocal(&key)) return PendingException();
    if (!object->Get(scope.context, key).ToLocal(&element)) return PendingException();
    std::string name;
    KESTRINE_CONVERT(name, ConvertDOMString(scope, key, prefix, context));
    T converted;
    KESTRINE_CONVERT(converted, kConvert(scope, element, prefix, context));
    bool replaced = false;
    for (auto& entry : out) {
      if (entry.first == name) {
        entry.second = std::move(converted);
        replaced = true;
        break;
      }
    }
    if (!replaced) out.emplace_back(std::move(name), std::move(converted));
  }
  return out;
}

// An optional value: only undefined is absent; anything else, null included, goes to the inner
// converter.
template <typename T, auto kConvert>
Converted<std::optional<T>> ConvertOptional(ConvScope& scope, v8::Local<v8::Value> value,
                                            Prefix prefix, const ErrorContext& context) {
  if (value->IsUndefined()) return std::optional<T>();
  auto converted = kConvert(scope, value, prefix, context);
  if (!converted) return converted.take_error();
  return std::optional<T>(std::move(converted).value());
}

// A nullable value: null and undefined are none.
template <typename T, auto kConvert>
Converted<std::optional<T>> ConvertNullable(ConvScope& scope, v8::Local<v8::Value> value,
                                            Prefix prefix, const ErrorContext& context) {
  if (value->IsNullOrUndefined()) return std::optional<T>();
  auto converted = kConvert(scope, value, prefix, context);
  if (!converted) return converted.take_error();
  return std::optional<T>(std::move(converted).value());
}

// ---------------------------------------------------------------------------------------------

template <typename Each>
ConversionErrorPtr IterateSequence(ConvScope& scope, v8::Local<v8::Value> value, Prefix prefix,
                                   const ErrorContext& context, Each&& each) {
  if (value->IsNullOrUndefined()) return WrongType(prefix, context, msg::kTypeSequence);
  v8::Local<v8::Object> object;
  if (!value->ToObject(scope.context).ToLocal(&object)) return PendingException();
  v8::Local<v8::Value> method;
  if (!object->Get(scope.context, v8::Symbol::GetIterator(scope.isolate)).ToLocal(&method)) {
    return PendingException();
  }
  return IterateWithMethod(scope, value, method, prefix, context, std::forward<Each>(each));
}

template <typename Each>
ConversionErrorPtr IterateWithMethod(ConvScope& scope, v8::Local<v8::Value> value,
                                     v8::Local<v8::Value> method, Prefix prefix,
                                     const ErrorContext& context, Each&& each) {
  v8::Isolate* isolate = scope.isolate;
  v8::Local<v8::Context> ctx = scope.context;
  if (!method->IsFunction()) return WrongType(prefix, context, msg::kTypeSequence);
  v8::Local<v8::String> next_key;
  if (!scope.keys->Get(NextKeySlot()).ToLocal(&next_key)) {
    return CustomError(prefix, context, zrt::OpError::Type(std::string(msg::kStringTooLong)));
  }
  // An array with the engine's own iteration: the fresh iterator has no properties of its own,
  // so the protocol's read of its `next` finds its prototype's. While that is an own data
  // property (an accessor would be called with the iterator as its receiver, so it is left to
  // the protocol) holding the original, each step reads the next element by index, as the
  // original does.
  v8::Local<v8::Value> next;
  bool engine_array = scope.arrays != nullptr && !scope.arrays->values.IsEmpty() &&
                      value->IsArray() && method == scope.arrays->values.Get(isolate);
  v8::Local<v8::Object> prototype;
  if (engine_array) {
    prototype = scope.arrays->iterator_prototype.Get(isolate);
    bool own = false;
    bool accessor = true;
    if (!prototype->HasRealNamedProperty(ctx, next_key).To(&own) ||
        (own && !prototype->HasRealNamedCallbackProperty(ctx, next_key).To(&accessor))) {
      return PendingException();
    }
    engine_array = own && !accessor;
  }
  if (engine_array) {
    if (!prototype->Get(ctx, next_key).ToLocal(&next)) return PendingException();
    if (next == scope.arrays->next.Get(isolate)) {
      ++ThreadArrayIndexWalks();
      v8::Local<v8::Array> array = value.As<v8::Array>();
      for (uint32_t index = 0; index < array->Length(); ++index) {
        v8::Local<v8::Value> element;
        if (!array->Get(ctx, index).ToLocal(&element)) return PendingException();
        if (ConversionErrorPtr error = each(element, index)) return error;
      }
      return nullptr;
    }
  }
  v8::Local<v8::Value> iterator;
  if (!method.As<v8::Function>()->Call(ctx, value, 0, nullptr).ToLocal(&iterator)) {
    return PendingException();
  }
  if (!iterator->IsObject()) return WrongType(prefix, context, msg::kTypeSequence);
  if (!engine_array &&
      !iterator.As<v8::Object>()->Get(ctx, next_key).ToLocal(&next)) {
    return PendingException();
  }
  if (!next->IsFunction()) return WrongType(prefix, context, msg::kTypeSequence);
  v8::Local<v8::String> done_key;
  v8::Local<v8::String> value_key;
  if (!scope.keys->Get(DoneKeySlot()).ToLocal(&done_key) ||
      !scope.keys->Get(ValueKeySlot()).ToLocal(&value_key)) {
    return CustomError(prefix, context, zrt::OpError::Type(std::string(msg::kStringTooLong)));
  }
  for (size_t index = 0;; ++index) {
    v8::Local<v8::Value> step;
    if (!next.As<v8::Function>()->Call(ctx, iterator, 0, nullptr).ToLocal(&step)) {
      return PendingException();
    }
    if (!step->IsObject()) return WrongType(prefix, context, msg::kTypeSequence);
    v8::Local<v8::Value> done;
    if (!step.As<v8::Object>()->Get(ctx, done_key).ToLocal(&done)) return PendingException();
    if (done->BooleanValue(isolate)) return nullptr;
    v8::Local<v8::Value> element;
    if (!step.As<v8::Object>()->Get(ctx, value_key).ToLocal(&element)) return PendingException();
    if (ConversionErrorPtr error = each(element, index)) return error;
  }
}

}  // namespace kestrine

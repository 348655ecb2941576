// The dictionary algorithm that every generated dictionary converter runs.
//
// No object (undefined or null) is an empty dictionary; any other value that is not an object
// fails with "can not be converted to a dictionary" and reads nothing. Members are read in
// code-point order of their names (the generated converter calls them in that order), each by
// one ordinary property read in the current context, and converted at once; the first failure
// ends the conversion and no later member is read. By shape:
//   - required: with no object, `MissingMember`; otherwise the value read, undefined included,
//     goes to the member's converter (so a missing enum member fails as "a enum");
//   - defaulted: no object or undefined keeps the default, anything else is converted;
//   - optional: no object or undefined leaves the member absent, anything else is converted.
// A property read that throws ends the conversion with the script's exception (kException).
#pragma once

#include <v8-local-handle.h>
#include <v8-object.h>
#include <v8-value.h>

#include <optional>
#include <string_view>
#include <utility>

#include "kestrine/messages.h"
#include "kestrine/webidl_error.h"
#include "kestrine/webidl_keys.h"
#include "kestrine/webidl_scope.h"

namespace kestrine {

class DictionaryReader {
 public:
  DictionaryReader(ConvScope& scope, v8::Local<v8::Value> value, Prefix prefix,
                   const ErrorContext& context, std::string_view dictionary)
      : scope_(scope), value_(value), prefix_(prefix), context_(context),
        dictionary_(dictionary) {}

  ConversionErrorPtr Begin() {
    if (value_->IsNullOrUndefined()) return nullptr;
    if (!value_->IsObject()) return WrongType(prefix_, context_, msg::kTypeDictionary);
    object_ = value_.As<v8::Object>();
    return nullptr;
  }

  template <auto kConvert, typename T>
  ConversionErrorPtr Required(const KeySlot& slot, T& out) {
    if (object_.IsEmpty()) {
      return MissingMember(prefix_, context_, dictionary_, slot.key().text());
    }
    v8::Local<v8::Value> member;
    if (ConversionErrorPtr error = Read(slot, &member)) return error;
    return ConvertInto<kConvert>(slot, member, out);
  }

  template <auto kConvert, typename T>
  ConversionErrorPtr Defaulted(const KeySlot& slot, T& out) {
    if (object_.IsEmpty()) return nullptr;
    v8::Local<v8::Value> member;
    if (ConversionErrorPtr error = Read(slot, &member)) return error;
    if (member->IsUndefined()) return nullptr;
    return ConvertInto<kConvert>(slot, member, out);
  }

  template <auto kConvert, typename T>
  ConversionErrorPtr Optional(const KeySlot& slot, std::optional<T>& out) {
    if (object_.IsEmpty()) return nullptr;
    v8::Local<v8::Value> member;
    if (ConversionErrorPtr error = Read(slot, &member)) return error;
    if (member->IsUndefined()) return nullptr;
    T value{};
    if (ConversionErrorPtr error = ConvertInto<kConvert>(slot, member, value)) return error;
    out = std::move(value);
    return nullptr;
  }

 private:
  ConversionErrorPtr Read(const KeySlot& slot, v8::Local<v8::Value>* member) {
    v8::Local<v8::String> key;
    if (!scope_.keys->Get(slot).ToLocal(&key)) {
      return CustomError(prefix_, context_,
                         zrt::OpError::Type(std::string(msg::kStringTooLong)));
    }
    if (!object_->Get(scope_.context, key).ToLocal(member)) return PendingException();
    return nullptr;
  }

  template <auto kConvert, typename T>
  ConversionErrorPtr ConvertInto(const KeySlot& slot, v8::Local<v8::Value> member, T& out) {
    const ErrorContext member_context =
        ErrorContext::Member(slot.key().text(), dictionary_, context_);
    auto converted = kConvert(scope_, member, prefix_, member_context);
    if (!converted.ok()) return converted.take_error();
    out = std::move(converted).value();
    return nullptr;
  }

  ConvScope& scope_;
  v8::Local<v8::Value> value_;
  v8::Local<v8::Object> object_;  // empty: no object
  Prefix prefix_;
  const ErrorContext& context_;
  std::string_view dictionary_;
};

}  // namespace kestrine

// The enumeration converter that every generated enumeration uses: a value that is not a string
// primitive (null, undefined and string objects included) fails with "can not be converted to a
// enum" and is not converted to a string; a string must equal one of the names byte for byte,
// else "can not be converted to '<Enum>' because '<value>' is not a valid enum value".
#pragma once

#include <v8-local-handle.h>
#include <v8-primitive.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "kestrine/messages.h"
#include "kestrine/webidl_error.h"
#include "kestrine/webidl_primitives.h"
#include "kestrine/webidl_scope.h"

namespace kestrine {

// kLongest: the length of the enumeration's longest name; longer strings name no value.
template <typename E, size_t kLongest>
Converted<E> ConvertEnum(ConvScope& scope, v8::Local<v8::Value> value, Prefix prefix,
                         const ErrorContext& context, std::string_view enumeration,
                         std::optional<E> (*parse)(std::string_view)) {
  if (!value->IsString()) return WrongType(prefix, context, msg::kTypeEnum);
  v8::Local<v8::String> text = value.As<v8::String>();
  const int length = text->Length();
  if (static_cast<size_t>(length) <= kLongest) {
    uint16_t units[kLongest + 1];
    char bytes[kLongest + 1];
    text->Write(scope.isolate, units, 0, length, v8::String::NO_NULL_TERMINATION);
    bool ascii = true;
    for (int i = 0; i < length; ++i) {
      if (units[i] > 0x7F) {
        ascii = false;
        break;
      }
      bytes[i] = static_cast<char>(units[i]);
    }
    if (ascii) {
      if (std::optional<E> parsed = parse(std::string_view(bytes, static_cast<size_t>(length)))) {
        return *parsed;
      }
    }
  }
  return BadEnumValue(prefix, context, enumeration, Utf8Of(scope.isolate, text));
}

}  // namespace kestrine

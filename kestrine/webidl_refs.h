// Object references: a script passes a binding object as an argument or member, and the
// converter checks with the identity test that it is an object of the requested class. The
// successful path reads no property, allocates nothing and formats no text.
#pragma once

#include <v8-local-handle.h>
#include <v8-value.h>

#include "kestrine/class_id.h"
#include "kestrine/object.h"
#include "kestrine/webidl_error.h"
#include "kestrine/webidl_scope.h"

namespace kestrine {

// `webidl_convert_<Class>_ref`: any other value, null and undefined included, fails with
// "can not be converted to a <Class>".
template <ClassId kId>
Converted<ObjectRef> ConvertRef(ConvScope& /*scope*/, v8::Local<v8::Value> value, Prefix prefix,
                                const ErrorContext& context) {
  if (Object* object = UnwrapObject(value, kId)) return object;
  return WrongType(prefix, context, InfoOf(kId).name);
}

}  // namespace kestrine

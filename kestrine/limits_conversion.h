// A value of a device request's `requiredLimits` record: `undefined` stays absent (the request
// then refuses it by name), anything else is an unsigned long long with [EnforceRange].
#pragma once

#include <v8-local-handle.h>
#include <v8-value.h>

#include <cstdint>
#include <optional>

#include "kestrine/webidl_error.h"
#include "kestrine/webidl_primitives.h"
#include "kestrine/webidl_scope.h"

namespace kestrine {

inline Converted<std::optional<uint64_t>> ConvertRequiredLimitValue(ConvScope& scope,
                                                                    v8::Local<v8::Value> value,
                                                                    Prefix prefix,
                                                                    const ErrorContext& context) {
  return ConvertOptional<uint64_t, &ConvertUnsignedLongLong<kEnforceRange>>(scope, value, prefix,
                                                                            context);
}

}  // namespace kestrine

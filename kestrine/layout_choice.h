// The `layout` member of pipeline descriptors: a `GPUPipelineLayout` object or the string
// "auto". A value that is not an object goes to the `GPUAutoLayoutMode` enumeration ("auto", any
// other string the invalid-enum-value text, any non-string "can not be converted to a enum"); an
// object must be a pipeline layout (the identity test, made inline), else "can not be converted
// to a GPUPipelineLayout".
#pragma once

#include <v8-local-handle.h>
#include <v8-value.h>

#include "kestrine/object.h"
#include "kestrine/webidl_error.h"
#include "kestrine/webidl_scope.h"

namespace kestrine {

struct LayoutChoice {
  ObjectRef layout = nullptr;  // null: "auto"
  bool is_auto() const { return layout == nullptr; }
};

Converted<LayoutChoice> ConvertGPUPipelineLayoutOrGPUAutoLayoutMode(ConvScope& scope,
                                                                    v8::Local<v8::Value> value,
                                                                    Prefix prefix,
                                                                    const ErrorContext& context);

}  // namespace kestrine

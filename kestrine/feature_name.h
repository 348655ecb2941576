// `GPUFeatureName`: one feature name to the feature set holding exactly that feature. The value
// is converted with the engine's ordinary string conversion (numbers and objects too; a
// conversion that throws counts as the empty string). "experimental-ray-query" gives the
// ray-query feature; any other name goes to the feature table's lookup, and a name it does not
// know fails with "can not be converted to 'GPUFeatureName' because '<name>' is not a valid enum
// value".
#pragma once

#include <v8-local-handle.h>
#include <v8-value.h>

#include "kestrine/webidl_error.h"
#include "kestrine/webidl_scope.h"
#include "webgpu/feature_words.h"

namespace kestrine {

Converted<zwebgpu::FeatureWords> ConvertGPUFeatureName(ConvScope& scope,
                                                       v8::Local<v8::Value> value, Prefix prefix,
                                                       const ErrorContext& context);

}  // namespace kestrine

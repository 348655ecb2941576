/*
 * Reduces a script value to text, then matches that text against the ray-query name and the
 * feature table in turn, giving an enum error when neither knows it.
 */
#include "kestrine/feature_name.h"

#include <v8-exception.h>
#include <v8-primitive.h>

#include <string>

#include "kestrine/webidl_primitives.h"

namespace kestrine {

Converted<zwebgpu::FeatureWords> ConvertGPUFeatureName(ConvScope& scope,
                                                       v8::Local<v8::Value> value, Prefix prefix,
                                                       const ErrorContext& context) {
  std::string name;
  {
    // Drops whatever ToString throws, as it does for a Symbol, so no exception stays pending while
    // the still empty name goes on to the lookup.
    v8::TryCatch try_catch(scope.isolate);
    v8::Local<v8::String> text;
    if (value->ToString(scope.context).ToLocal(&text)) name = Utf8Of(scope.isolate, text);
  }
  // Tested before the lookup: the binding's own name of the ray-query feature.
  if (name == zwebgpu::kRayQueryFeatureName) return zwebgpu::kRayQueryFeature;
  if (std::optional<zwebgpu::FeatureWords> words = zwebgpu::FeatureWordsOfName(name)) return *words;
  // Reports the converted text, so an unmatched number 5 is quoted as '5'.
  return BadEnumValue(prefix, context, "GPUFeatureName", name);
}

}  // namespace kestrine

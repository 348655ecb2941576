/*
 * Converts the `layout` member by first splitting on whether the value is an object, so each kind
 * of value gets its own error text.
 */
#include "kestrine/layout_choice.h"

#include "kestrine/webidl_shared_gen.h"

namespace kestrine {

Converted<LayoutChoice> ConvertGPUPipelineLayoutOrGPUAutoLayoutMode(ConvScope& scope,
                                                                    v8::Local<v8::Value> value,
                                                                    Prefix prefix,
                                                                    const ErrorContext& context) {
  if (!value->IsObject()) {
    auto mode = ConvertGPUAutoLayoutMode(scope, value, prefix, context);
    if (!mode.ok()) return mode.take_error();
    // The converted mode is dropped, since a null layout already stands for it.
    return LayoutChoice{};
  }
  // A `new String('auto')` is an object, so it lands here and is refused.
  if (Object* layout = UnwrapObject(value, ClassId::kGPUPipelineLayout)) {
    return LayoutChoice{layout};
  }
  return WrongType(prefix, context, InfoOf(ClassId::kGPUPipelineLayout).name);
}

}  // namespace kestrine

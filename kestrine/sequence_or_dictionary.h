// The three unions a script may give as a list of numbers or as a dictionary: `GPUExtent3D`,
// `GPUOrigin3D` and `GPUColor`. The form is chosen so:
//   - undefined and null are the dictionary form with no object (its required members fail);
//   - any other value that is not an object fails with the union's wrong-type text, so a string
//     is never walked as an iterable;
//   - for an object, the property under the iterator symbol is read once: undefined selects the
//     dictionary form, anything else the sequence form (which then checks that it is callable).
// Sequence elements are converted in order, the first failure ends the conversion, and only
// then is the count checked. Both forms carry the numbers with every default applied.
#pragma once

#include <v8-local-handle.h>
#include <v8-value.h>

#include <cstdint>

#include "kestrine/webidl_error.h"
#include "kestrine/webidl_scope.h"

namespace kestrine {

enum class UnionForm : uint8_t { kSequence, kDictionary };

// 1 to 3 elements: width, height (else 1), depthOrArrayLayers (else 1).
struct GPUExtent3D {
  UnionForm form = UnionForm::kDictionary;
  uint32_t width = 0;
  uint32_t height = 1;
  uint32_t depthOrArrayLayers = 1;
};

// 0 to 3 elements: x, y, z, each 0 when missing.
struct GPUOrigin3D {
  UnionForm form = UnionForm::kDictionary;
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t z = 0;
};

// Exactly 4 elements: r, g, b, a.
struct GPUColor {
  UnionForm form = UnionForm::kDictionary;
  double r = 0;
  double g = 0;
  double b = 0;
  double a = 0;
};

Converted<GPUExtent3D> ConvertGPUExtent3D(ConvScope& scope, v8::Local<v8::Value> value,
                                          Prefix prefix, const ErrorContext& context);
Converted<GPUOrigin3D> ConvertGPUOrigin3D(ConvScope& scope, v8::Local<v8::Value> value,
                                          Prefix prefix, const ErrorContext& context);
Converted<GPUColor> ConvertGPUColor(ConvScope& scope, v8::Local<v8::Value> value, Prefix prefix,
                                    const ErrorContext& context);

}  // namespace kestrine

/*
 * Converts script values to GPUExtent3D, GPUOrigin3D and GPUColor, each of which may come as a
 * sequence or a dictionary. ChooseForm looks at the value once and picks the form; for a sequence
 * it also hands over the iterator method it read, which ConvertElements then uses to walk the
 * value. The dictionary form goes to the generated dictionary converters, and its members are
 * copied into the same result struct. Errors travel as a ConversionErrorPtr, where null means
 * success, and the first one ends the conversion.
 */
#include "kestrine/sequence_or_dictionary.h"

#include <v8-object.h>
#include <v8-primitive.h>

#include <array>
#include <string_view>

#include "kestrine/messages.h"
#include "kestrine/webidl_primitives.h"
#include "kestrine/webidl_shared_gen.h"

namespace kestrine {
namespace {

// With kFailed the error is filled in; with kSequence the method is. kDictionary promises neither.
enum class Chosen { kDictionary, kSequence, kFailed };

// Steps 1 to 3 of the form choice; for the sequence form, `method` is the iterator method read.
Chosen ChooseForm(ConvScope& scope, v8::Local<v8::Value> value, Prefix prefix,
                  const ErrorContext& context, std::string_view description,
                  v8::Local<v8::Value>* method, ConversionErrorPtr* error) {
  // Has to come before the object test, which would otherwise refuse both with the wrong-type
  // error.
  if (value->IsNullOrUndefined()) return Chosen::kDictionary;
  if (!value->IsObject()) {
    *error = WrongType(prefix, context, description);
    return Chosen::kFailed;
  }
  // This read can run script, a getter or a proxy trap, and so can throw. The method is kept for
  // the iteration because a second read could be observed by script or give a different answer.
  if (!value.As<v8::Object>()
           ->Get(scope.context, v8::Symbol::GetIterator(scope.isolate))
           .ToLocal(method)) {
    *error = PendingException();
    return Chosen::kFailed;
  }
  // Only undefined means there is no iterator: an object whose iterator property is null still
  // takes the sequence form.
  return (*method)->IsUndefined() ? Chosen::kDictionary : Chosen::kSequence;
}

// At most kMax elements are kept; the count goes on past it for the message.
template <typename T, size_t kMax, auto kConvert>
ConversionErrorPtr ConvertElements(ConvScope& scope, v8::Local<v8::Value> value,
                                   v8::Local<v8::Value> method, Prefix prefix,
                                   const ErrorContext& context, std::array<T, kMax>& elements,
                                   size_t* count) {
  *count = 0;
  // Returns null once the iteration completes; a non-null result from the callback is an element's
  // failure and stops it.
  return IterateWithMethod(
      scope, value, method, prefix, context,
      [&](v8::Local<v8::Value> element, size_t index) -> ConversionErrorPtr {
        // Gives the element's index to the error text, so a failure names the element and not just
        // the whole list.
        ErrorContext element_context = ErrorContext::Element(context, index);
        auto converted = kConvert(scope, element, prefix, element_context);
        if (!converted.ok()) return converted.take_error();
        // Elements past the array are still converted and counted, just not stored. With kMax 3, a
        // list of five valid numbers gives a count of 5, while a bad fifth element fails with its
        // own error before the count is looked at.
        if (index < kMax) elements[index] = converted.value();
        ++*count;
        return nullptr;
      });
}

// Wraps a wrong element count as a TypeError carrying the caller's prefix and context.
ConversionErrorPtr CountError(Prefix prefix, const ErrorContext& context, std::string message) {
  return CustomError(prefix, context, zrt::OpError::Type(std::move(message)));
}

}  // namespace

Converted<GPUExtent3D> ConvertGPUExtent3D(ConvScope& scope, v8::Local<v8::Value> value,
                                          Prefix prefix, const ErrorContext& context) {
  v8::Local<v8::Value> method;
  ConversionErrorPtr error;
  switch (ChooseForm(scope, value, prefix, context, msg::kTypeExtent3D, &method, &error)) {
    case Chosen::kFailed:
      return error;
    case Chosen::kDictionary: {
      auto dict = ConvertGPUExtent3DDict(scope, value, prefix, context);
      if (!dict.ok()) return dict.take_error();
      return GPUExtent3D{UnionForm::kDictionary, dict.value().width, dict.value().height,
                         dict.value().depthOrArrayLayers};
    }
    case Chosen::kSequence: {
      std::array<uint32_t, 3> elements{};
      size_t count = 0;
      // EnforceRange makes a value such as -1 an error instead of wrapping it to a large unsigned
      // number.
      if (ConversionErrorPtr failed =
              ConvertElements<uint32_t, 3, &ConvertUnsignedLong<kEnforceRange>>(
                  scope, value, method, prefix, context, elements, &count)) {
        return failed;
      }
      // Checked before elements[0] is used, since an empty list would otherwise pass as width 0.
      if (count < 1 || count > 3) return CountError(prefix, context, msg::Extent3DCount(count));
      // Missing elements are 0 in the array, so the default of 1 has to come from the count: [256]
      // gives 256, 1, 1, while an explicit [256, 0] keeps its 0.
      return GPUExtent3D{UnionForm::kSequence, elements[0], count > 1 ? elements[1] : 1,
                         count > 2 ? elements[2] : 1};
    }
  }
  // Not reached for the three values of Chosen, as each case above returns.
  return error;
}

Converted<GPUOrigin3D> ConvertGPUOrigin3D(ConvScope& scope, v8::Local<v8::Value> value,
                                          Prefix prefix, const ErrorContext& context) {
  v8::Local<v8::Value> method;
  ConversionErrorPtr error;
  switch (ChooseForm(scope, value, prefix, context, msg::kTypeOrigin3D, &method, &error)) {
    case Chosen::kFailed:
      return error;
    case Chosen::kDictionary: {
      auto dict = ConvertGPUOrigin3DDict(scope, value, prefix, context);
      if (!dict.ok()) return dict.take_error();
      return GPUOrigin3D{UnionForm::kDictionary, dict.value().x, dict.value().y, dict.value().z};
    }
    case Chosen::kSequence: {
      std::array<uint32_t, 3> elements{};
      size_t count = 0;
      if (ConversionErrorPtr failed =
              ConvertElements<uint32_t, 3, &ConvertUnsignedLong<kEnforceRange>>(
                  scope, value, method, prefix, context, elements, &count)) {
        return failed;
      }
      // There is no lower limit: the zeroed array already holds the defaults, so [] gives 0, 0, 0
      // and [5] gives 5, 0, 0.
      if (count > 3) return CountError(prefix, context, msg::Origin3DCount(count));
      return GPUOrigin3D{UnionForm::kSequence, elements[0], elements[1], elements[2]};
    }
  }
  return error;
}

Converted<GPUColor> ConvertGPUColor(ConvScope& scope, v8::Local<v8::Value> value, Prefix prefix,
                                    const ErrorContext& context) {
  v8::Local<v8::Value> method;
  ConversionErrorPtr error;
  switch (ChooseForm(scope, value, prefix, context, msg::kTypeColor, &method, &error)) {
    case Chosen::kFailed:
      return error;
    case Chosen::kDictionary: {
      auto dict = ConvertGPUColorDict(scope, value, prefix, context);
      if (!dict.ok()) return dict.take_error();
      return GPUColor{UnionForm::kDictionary, dict.value().r, dict.value().g, dict.value().b,
                      dict.value().a};
    }
    case Chosen::kSequence: {
      std::array<double, 4> elements{};
      size_t count = 0;
      // Components are doubles, so fractions and negative numbers are kept as given.
      if (ConversionErrorPtr failed = ConvertElements<double, 4, &ConvertDouble>(
              scope, value, method, prefix, context, elements, &count)) {
        return failed;
      }
      // No component has a default in this form, alpha included: [1, 0, 0] fails with a count of
      // 3.
      if (count != 4) return CountError(prefix, context, msg::ColorCount(count));
      return GPUColor{UnionForm::kSequence, elements[0], elements[1], elements[2], elements[3]};
    }
  }
  return error;
}

}  // namespace kestrine

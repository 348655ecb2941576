/*
 * Converts script values to numbers, booleans and strings, and lists the keys of records. The
 * numeric converters share ToNumber, which swallows script exceptions so that a failure becomes a
 * type error; the string converters and RecordKeys instead leave the exception pending and return
 * PendingException. Integers of every width come back as 64-bit two's-complement patterns, which
 * the caller narrows to the wanted type. Conversions may run script through valueOf, toString or
 * proxy traps, so their order can be observed.
 */
#include "kestrine/webidl_primitives.h"

#include <v8-exception.h>

#include <cmath>
#include <limits>

#include "kestrine/binding_state.h"
#include "runtime/runtime.h"

namespace kestrine {
namespace {

struct IntRange {
  std::string_view name;
  double lower;
  double upper;
  int bits;
  bool is_signed;
};

constexpr double kMaxSafeInteger = 9007199254740991.0;  // 2^53 - 1

constexpr IntRange RangeOf(IntType type) {
  switch (type) {
    case IntType::kByte:
      return {"byte", -128.0, 127.0, 8, true};
    case IntType::kOctet:
      return {"octet", 0.0, 255.0, 8, false};
    case IntType::kShort:
      return {"short", -32768.0, 32767.0, 16, true};
    case IntType::kUnsignedShort:
      return {"unsigned short", 0.0, 65535.0, 16, false};
    case IntType::kLong:
      return {"long", -2147483648.0, 2147483647.0, 32, true};
    case IntType::kUnsignedLong:
      return {"unsigned long", 0.0, 4294967295.0, 32, false};
    // For the 64-bit types the bounds are narrower than the width, because doubles beyond them no
    // longer represent every integer. They apply to enforce_range and clamp only; the modulo path
    // uses bits, so 2^53 passes through it unchanged.
    case IntType::kLongLong:
      return {"long long", -kMaxSafeInteger, kMaxSafeInteger, 64, true};
    case IntType::kUnsignedLongLong:
      return {"unsigned long long", 0.0, kMaxSafeInteger, 64, false};
  }
  return {"", 0, 0, 0, false};
}

// ToNumber; a BigInt or a throwing conversion is none (its exception cleared).
bool ToNumber(ConvScope& scope, v8::Local<v8::Value> value, double* out) {
  if (value->IsNumber()) {
    *out = value.As<v8::Number>()->Value();
    return true;
  }
  // Handled before the engine call, which would throw a TypeError for a BigInt.
  if (value->IsBigInt()) return false;
  // Clears on return whatever valueOf or a Symbol raised. Without it an exception would stay
  // pending next to the type error that the callers build.
  v8::TryCatch try_catch(scope.isolate);
  return value->NumberValue(scope.context).To(out);
}

}  // namespace

// Returns a reference so that callers can both read and change the count; each thread starts at
// zero and needs no locking.
uint64_t& ThreadArrayIndexWalks() {
  static thread_local uint64_t walks = 0;
  return walks;
}

ConvScope ConvScope::For(zrt::Runtime& runtime) {
  BindingState& state = BindingState::Of(runtime);
  // The scope borrows the key and array caches of the runtime's binding state, so it must not
  // outlive that state.
  return ConvScope{runtime.isolate(), runtime.context(), &state.keys(), &state.arrays()};
}

// The two's-complement bits of an integral double of magnitude below 2^64.
uint64_t BitsOf(double x) {
  if (x >= 0) return static_cast<uint64_t>(x);
  // Negated before the cast, since converting a negative double to an unsigned type is undefined.
  // -1 gives 2^64 - 1, whose low 8, 16 or 32 bits are also -1 in the narrower types.
  return uint64_t{0} - static_cast<uint64_t>(-x);
}

Converted<uint64_t> ConvertInteger(ConvScope& scope, v8::Local<v8::Value> value, Prefix prefix,
                                   const ErrorContext& context, IntType type,
                                   IntOptions options) {
  const IntRange range = RangeOf(type);
  double x = 0;
  if (!ToNumber(scope, value, &x)) return WrongType(prefix, context, range.name);
  // Takes precedence over clamp when both options are set.
  if (options.enforce_range) {
    if (!std::isfinite(x)) return NonFiniteNumber(prefix, context);
    // Truncation comes before the range check, so for an octet 255.9 is accepted as 255 and -0.5
    // as 0, while 256 fails.
    x = std::trunc(x);
    if (x < range.lower || x > range.upper) {
      return IntegerRange(prefix, context, range.lower, range.upper);
    }
    return BitsOf(x);
  }
  // Infinities are clamped to a bound here, whereas NaN falls through and becomes 0 below. For an
  // octet 300 gives 255 and 2.5 gives 2.
  if (options.clamp && !std::isnan(x)) {
    x = std::min(std::max(x, range.lower), range.upper);
    // Ties to even: the default rounding mode.
    return BitsOf(std::nearbyint(x));
  }
  if (!std::isfinite(x)) return uint64_t{0};
  // Modulo 2^bits: fmod is exact, and the 64-bit wrap-around is the unsigned arithmetic's.
  x = std::fmod(std::trunc(x), std::ldexp(1.0, range.bits));
  if (range.bits < 64) {
    const double modulus = std::ldexp(1.0, range.bits);
    // fmod keeps the sign of its first operand, so negative remainders are moved up into 0 to
    // 2^bits - 1: -1 as an octet becomes 255.
    if (x < 0) x += modulus;
    // The upper half stands for negative values: 200 as a byte becomes 200 - 256 = -56.
    if (range.is_signed && x >= modulus / 2) x -= modulus;
  }
  return BitsOf(x);
}

Converted<float> ConvertFloat(ConvScope& scope, v8::Local<v8::Value> value, Prefix prefix,
                              const ErrorContext& context) {
  double x = 0;
  if (!ToNumber(scope, value, &x)) return WrongType(prefix, context, msg::kTypeFloat);
  if (!std::isfinite(x)) return NonFiniteNumber(prefix, context);
  float y = static_cast<float>(x);
  // x is finite here, so an infinite y means the value is too large for a float, as with 1e39;
  // that gets a different error from an infinity passed in.
  if (std::isinf(y)) return FloatRange(prefix, context);
  return y;
}

Converted<float> ConvertUnrestrictedFloat(ConvScope& scope, v8::Local<v8::Value> value,
                                          Prefix prefix, const ErrorContext& context) {
  double x = 0;
  if (!ToNumber(scope, value, &x)) return WrongType(prefix, context, msg::kTypeFloat);
  // NaN and infinities pass through, and a finite value too large for a float, such as 1e39,
  // becomes infinity instead of an error.
  return static_cast<float>(x);
}

Converted<double> ConvertDouble(ConvScope& scope, v8::Local<v8::Value> value, Prefix prefix,
                                const ErrorContext& context) {
  double x = 0;
  if (!ToNumber(scope, value, &x)) return WrongType(prefix, context, msg::kTypeFloat);
  if (!std::isfinite(x)) return NonFiniteNumber(prefix, context);
  return x;
}

Converted<double> ConvertUnrestrictedDouble(ConvScope& scope, v8::Local<v8::Value> value,
                                            Prefix prefix, const ErrorContext& context) {
  double x = 0;
  if (!ToNumber(scope, value, &x)) return WrongType(prefix, context, msg::kTypeFloat);
  return x;
}

Converted<bool> ConvertBoolean(ConvScope& scope, v8::Local<v8::Value> value, Prefix /*prefix*/,
                               const ErrorContext& /*context*/) {
  // Truthiness runs no script and cannot fail, so neither prefix nor context is needed.
  return value->BooleanValue(scope.isolate);
}

std::string Utf8Of(v8::Isolate* isolate, v8::Local<v8::String> text) {
  std::string out;
  // Sized exactly, so the write must not add a terminator. A lone surrogate is counted as three
  // bytes, the same as the U+FFFD that replaces it.
  out.resize(static_cast<size_t>(text->Utf8Length(isolate)));
  text->WriteUtf8(isolate, out.data(), static_cast<int>(out.size()), nullptr,
                  v8::String::NO_NULL_TERMINATION | v8::String::REPLACE_INVALID_UTF8);
  return out;
}

Converted<std::string> ConvertDOMString(ConvScope& scope, v8::Local<v8::Value> value,
                                        Prefix /*prefix*/, const ErrorContext& /*context*/) {
  v8::Local<v8::String> text;
  if (value->IsString()) {
    text = value.As<v8::String>();
  } else if (!value->ToString(scope.context).ToLocal(&text)) {
    // Reached when toString throws or the value is a Symbol; no TryCatch is used, so that
    // exception reaches the script.
    return PendingException();
  }
  return Utf8Of(scope.isolate, text);
}

Converted<std::string> ConvertByteString(ConvScope& scope, v8::Local<v8::Value> value,
                                         Prefix prefix, const ErrorContext& context) {
  v8::Local<v8::String> text;
  if (value->IsString()) {
    text = value.As<v8::String>();
  } else if (!value->ToString(scope.context).ToLocal(&text)) {
    return PendingException();
  }
  // Must precede the write, which keeps only the low byte of each unit. Units up to 0xFF pass, and
  // each becomes one byte rather than UTF-8: U+00E9 is stored as 0xE9.
  if (!text->ContainsOnlyOneByte()) return BadByteString(prefix, context);
  std::string out(static_cast<size_t>(text->Length()), '\0');
  text->WriteOneByte(scope.isolate, reinterpret_cast<uint8_t*>(out.data()), 0,
                     static_cast<int>(out.size()), v8::String::NO_NULL_TERMINATION);
  return out;
}

namespace internal {

ConversionErrorPtr RecordKeys(ConvScope& scope, v8::Local<v8::Value> value, Prefix prefix,
                              const ErrorContext& context, v8::Local<v8::Object>* object,
                              v8::Local<v8::Array>* keys) {
  // Null and undefined fail here too, unlike in DictionaryReader, where they count as an empty
  // dictionary. Neither output is set in this case.
  if (!value->IsObject()) return WrongType(prefix, context, msg::kTypeRecord);
  *object = value.As<v8::Object>();
  // Keys arrive as strings even for array indices, so index 0 is "0". A proxy's traps can run and
  // throw here, in which case object is already set but keys is not.
  if (!(*object)
           ->GetOwnPropertyNames(scope.context,
                                 static_cast<v8::PropertyFilter>(v8::ONLY_ENUMERABLE |
                                                                 v8::SKIP_SYMBOLS),
                                 v8::KeyConversionMode::kConvertToString)
           .ToLocal(keys)) {
    return PendingException();
  }
  return nullptr;
}

}  // namespace internal
}  // namespace kestrine

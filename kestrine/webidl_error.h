// The conversion error of every argument conversion of the binding, and its parts.
//
// A failed conversion yields one `ConversionError`: the prefix that names the call, the context
// that says where in the arguments the failure lies, and a kind with its payload. Its message is
// "<prefix>: <context> <kind text>" and reaches the script as a TypeError. The context is a
// producer (`ErrorContext`) evaluated only when an error is built, so a conversion that succeeds
// formats no text.
//
// One kind stands apart: `kException`. A getter or an iteration step of the script value threw;
// the exception is pending in the isolate, the conversion ends, and the glue lets that exception
// reach the caller unchanged (the call's body does not run).
#pragma once

#include <v8-isolate.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/op_error.h"

namespace kestrine {

// The static text naming the failing call, such as "Failed to execute 'call' on 'GPUDevice'".
using Prefix = std::string_view;

// A producer of the context text: static text ("Argument 0"), a dictionary member wrapping its
// parent ("'width' of 'GPUExtent3DDict' (Argument 0)"), or a sequence element of its parent
// ("Argument 0, index 2"). Producers live on the stack of the conversions and refer to their
// parents, which outlive them.
class ErrorContext {
 public:
  constexpr ErrorContext() : ErrorContext(Kind::kText, {}, {}, nullptr, 0) {}
  static constexpr ErrorContext Text(std::string_view text) {
    return ErrorContext(Kind::kText, text, {}, nullptr, 0);
  }
  static constexpr ErrorContext Member(std::string_view member, std::string_view dictionary,
                                       const ErrorContext& parent) {
    return ErrorContext(Kind::kMember, member, dictionary, &parent, 0);
  }
  static constexpr ErrorContext Element(const ErrorContext& parent, size_t index) {
    return ErrorContext(Kind::kElement, {}, {}, &parent, index);
  }

  std::string Render() const;

 private:
  enum class Kind : uint8_t { kText, kMember, kElement };
  constexpr ErrorContext(Kind kind, std::string_view a, std::string_view b,
                         const ErrorContext* parent, size_t index)
      : kind_(kind), a_(a), b_(b), parent_(parent), index_(index) {}

  Kind kind_;
  std::string_view a_;
  std::string_view b_;
  const ErrorContext* parent_;
  size_t index_;
};

// "Argument 0" to "Argument 15": every native parameter of the binding's entries has one.
inline constexpr int kMaxArguments = 16;
const ErrorContext& ArgumentContext(int position);

enum class ConversionErrorKind : uint8_t {
  kWrongType,        // payload: type name
  kMissingMember,    // payload: dictionary, member
  kNonFiniteNumber,  // no payload
  kIntegerRange,     // payload: lower and upper bound
  kFloatRange,       // no payload
  kBadByteString,    // no payload
  kBadEnumValue,     // payload: enumeration, the given string
  kCustom,           // payload: an error class and its own message
  kException,        // a script exception is pending; see the file comment
};

struct ConversionError {
  Prefix prefix;
  std::string context;
  ConversionErrorKind kind = ConversionErrorKind::kWrongType;
  std::string first;   // type name, dictionary, enumeration, or the custom message
  std::string second;  // member or enum value
  double lower = 0;
  double upper = 0;
  std::string error_class = "TypeError";  // kCustom only

  // "<prefix>: <context> <kind text>".
  std::string Message() const;
  // The kind text alone.
  std::string KindText() const;
  // The error the glue throws (not for kException).
  zrt::OpError ToOpError() const;
};

using ConversionErrorPtr = std::unique_ptr<ConversionError>;

// The result of a conversion: the value, or the error (and then the value is meaningless).
template <typename T>
class [[nodiscard]] Converted {
 public:
  Converted(T value) : value_(std::move(value)) {}  // NOLINT: implicit, like a result
  Converted(ConversionErrorPtr error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const { return error_ == nullptr; }
  explicit operator bool() const { return ok(); }
  T& value() & { return value_; }
  T&& value() && { return std::move(value_); }
  const T& value() const& { return value_; }
  ConversionErrorPtr& error() { return error_; }
  ConversionErrorPtr take_error() { return std::move(error_); }

 private:
  T value_{};
  ConversionErrorPtr error_;
};

// Error builders; each evaluates the context producer once, now.
ConversionErrorPtr WrongType(Prefix prefix, const ErrorContext& context,
                             std::string_view type_name);
ConversionErrorPtr MissingMember(Prefix prefix, const ErrorContext& context,
                                 std::string_view dictionary, std::string_view member);
ConversionErrorPtr NonFiniteNumber(Prefix prefix, const ErrorContext& context);
ConversionErrorPtr IntegerRange(Prefix prefix, const ErrorContext& context, double lower,
                                double upper);
ConversionErrorPtr FloatRange(Prefix prefix, const ErrorContext& context);
ConversionErrorPtr BadByteString(Prefix prefix, const ErrorContext& context);
ConversionErrorPtr BadEnumValue(Prefix prefix, const ErrorContext& context,
                                std::string_view enumeration, std::string_view value);
// `webidl_custom_error`: a check of the binding's own, with its class and message.
ConversionErrorPtr CustomError(Prefix prefix, const ErrorContext& context, zrt::OpError error);
// A script exception is pending; nothing is formatted.
ConversionErrorPtr PendingException();

// Ends the enclosing conversion with the error of `expr` when it failed; else assigns its value.
#define KESTRINE_CONVERT(var, expr)                                  \
  do {                                                               \
    auto kestrine_converted = (expr);                                \
    if (!kestrine_converted.ok()) return kestrine_converted.take_error(); \
    var = std::move(kestrine_converted).value();                     \
  } while (0)

}  // namespace kestrine

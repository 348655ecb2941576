/*
 * Builds conversion errors in two stages. When a conversion fails, a builder renders the chain of
 * context producers into an owned string and stores the kind's payload beside it; the full
 * sentence is put together only when Message or ToOpError is called. Every builder except
 * PendingException goes through Make. A new kind needs both a builder and a case in KindText, and
 * the two must agree on which payload fields they use.
 */
#include "kestrine/webidl_error.h"

#include <array>
#include <cstdio>

#include "kestrine/messages.h"

namespace kestrine {
namespace {

// Bounds print as plain decimal numbers; whole numbers without a fraction.
std::string FormatBound(double value) {
  // The integer bounds need at most 17 characters, as in -9007199254740991, so they fit whole;
  // snprintf would cut a longer text rather than overrun the buffer.
  char text[64];
  std::snprintf(text, sizeof(text), "%.0f", value);
  return text;
}

ConversionErrorPtr Make(Prefix prefix, const ErrorContext& context, ConversionErrorKind kind) {
  auto error = std::make_unique<ConversionError>();
  error->prefix = prefix;
  // Rendered now because the producers are stack objects: the member context in
  // DictionaryReader::ConvertInto is gone once that method returns, while the error travels on to
  // its callers.
  error->context = context.Render();
  error->kind = kind;
  return error;
}

}  // namespace

std::string ErrorContext::Render() const {
  switch (kind_) {
    case Kind::kText:
      return std::string(a_);
    // Rendering recurses outward through the parents and ends at a text producer, which has none;
    // parent_ is therefore read only for members and elements.
    case Kind::kMember:
      return msg::MemberContext(a_, b_, parent_->Render());
    case Kind::kElement:
      return msg::ElementContext(parent_->Render(), index_);
  }
  return {};
}

const ErrorContext& ArgumentContext(int position) {
  static const std::array<std::string, kMaxArguments> kTexts = [] {
    std::array<std::string, kMaxArguments> texts;
    for (int i = 0; i < kMaxArguments; ++i) texts[i] = msg::ArgumentContext(i);
    return texts;
  }();
  // Must come after kTexts, since each context holds only a view of its text. Both arrays are
  // static, so nested contexts may keep pointers to these as parents.
  static const std::array<ErrorContext, kMaxArguments> kContexts = [] {
    std::array<ErrorContext, kMaxArguments> contexts{};
    for (int i = 0; i < kMaxArguments; ++i) contexts[i] = ErrorContext::Text(kTexts[i]);
    return contexts;
  }();
  // The access is bounds-checked: 16 is rejected, and so is -1, which the cast turns into a huge
  // index.
  return kContexts.at(static_cast<size_t>(position));
}

std::string ConversionError::KindText() const {
  switch (kind) {
    case ConversionErrorKind::kWrongType:
      return msg::WrongType(first);
    case ConversionErrorKind::kMissingMember:
      return msg::MissingMember(first, second);
    case ConversionErrorKind::kNonFiniteNumber:
      return std::string(msg::kNonFiniteNumber);
    case ConversionErrorKind::kIntegerRange:
      return msg::IntegerRange(FormatBound(lower), FormatBound(upper));
    case ConversionErrorKind::kFloatRange:
      return std::string(msg::kFloatRange);
    case ConversionErrorKind::kBadByteString:
      return std::string(msg::kBadByteString);
    case ConversionErrorKind::kBadEnumValue:
      return msg::BadEnumValue(first, second);
    case ConversionErrorKind::kCustom:
      return first;
    case ConversionErrorKind::kException:
      return {};
  }
  return {};
}

std::string ConversionError::Message() const {
  return msg::ConversionMessage(prefix, context, KindText());
}

zrt::OpError ConversionError::ToOpError() const {
  // Only a custom error brings its own class; for the other kinds error_class is ignored.
  return zrt::OpError{kind == ConversionErrorKind::kCustom ? error_class : "TypeError",
                      Message()};
}

ConversionErrorPtr WrongType(Prefix prefix, const ErrorContext& context,
                             std::string_view type_name) {
  auto error = Make(prefix, context, ConversionErrorKind::kWrongType);
  error->first = type_name;
  return error;
}

ConversionErrorPtr MissingMember(Prefix prefix, const ErrorContext& context,
                                 std::string_view dictionary, std::string_view member) {
  auto error = Make(prefix, context, ConversionErrorKind::kMissingMember);
  error->first = dictionary;
  error->second = member;
  return error;
}

ConversionErrorPtr NonFiniteNumber(Prefix prefix, const ErrorContext& context) {
  return Make(prefix, context, ConversionErrorKind::kNonFiniteNumber);
}

ConversionErrorPtr IntegerRange(Prefix prefix, const ErrorContext& context, double lower,
                                double upper) {
  auto error = Make(prefix, context, ConversionErrorKind::kIntegerRange);
  error->lower = lower;
  error->upper = upper;
  return error;
}

ConversionErrorPtr FloatRange(Prefix prefix, const ErrorContext& context) {
  return Make(prefix, context, ConversionErrorKind::kFloatRange);
}

ConversionErrorPtr BadByteString(Prefix prefix, const ErrorContext& context) {
  return Make(prefix, context, ConversionErrorKind::kBadByteString);
}

ConversionErrorPtr BadEnumValue(Prefix prefix, const ErrorContext& context,
                                std::string_view enumeration, std::string_view value) {
  auto error = Make(prefix, context, ConversionErrorKind::kBadEnumValue);
  error->first = enumeration;
  // Copies the characters. ConvertEnum passes a view of a temporary string that dies when its
  // return expression ends, so keeping the view would dangle.
  error->second = value;
  return error;
}

ConversionErrorPtr CustomError(Prefix prefix, const ErrorContext& context, zrt::OpError error) {
  auto made = Make(prefix, context, ConversionErrorKind::kCustom);
  made->first = std::move(error.message);
  made->error_class = std::move(error.class_name);
  return made;
}

// Bypasses Make, so prefix and context stay empty and the kind alone tells the caller to leave the
// pending exception in place.
ConversionErrorPtr PendingException() {
  auto error = std::make_unique<ConversionError>();
  error->kind = ConversionErrorKind::kException;
  return error;
}

}  // namespace kestrine

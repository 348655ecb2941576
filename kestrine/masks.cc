/*
 * Converts script numbers to 32-bit masks, with the range check first and any mask check after it.
 */
#include "kestrine/masks.h"

#include <string>

#include "kestrine/messages.h"
#include "kestrine/webidl_primitives.h"

namespace kestrine {

Converted<uint32_t> ConvertTextureUsageFlags(ConvScope& scope, v8::Local<v8::Value> value,
                                             Prefix prefix, const ErrorContext& context) {
  auto mask = ConvertUnsignedLong<kEnforceRange>(scope, value, prefix, context);
  if (!mask.ok()) return mask.take_error();
  // Any bit left after clearing the known ones is refused: 0x14 leaves 0 and passes, 0x40 leaves
  // 0x40 and fails.
  if ((mask.value() & ~kTextureUsageBits) != 0) {
    return CustomError(prefix, context, zrt::OpError::Type(std::string(msg::kUsageNotValid)));
  }
  return mask;
}

Converted<uint32_t> ConvertShaderStageFlags(ConvScope& scope, v8::Local<v8::Value> value,
                                            Prefix prefix, const ErrorContext& context) {
  auto mask = ConvertUnsignedLong<kEnforceRange>(scope, value, prefix, context);
  if (!mask.ok()) return mask.take_error();
  // Nine flags fill every bit below 0x200, so a plain comparison does the work of a bit test;
  // 0x1FF, all nine together, is the largest mask accepted.
  if (mask.value() >= kShaderStageLimit) {
    return CustomError(prefix, context,
                       zrt::OpError::Type(std::string(msg::kShaderStageNotValid)));
  }
  return mask;
}

Converted<uint32_t> ConvertColorWriteFlags(ConvScope& scope, v8::Local<v8::Value> value,
                                           Prefix prefix, const ErrorContext& context) {
  // With no mask check, unknown bits pass through to the caller.
  return ConvertUnsignedLong<kEnforceRange>(scope, value, prefix, context);
}

}  // namespace kestrine

/*
 * Turns the arguments of script calls into C++ values. The readers look at the V8 type before
 * casting; those that can refuse a value throw on the call and return an empty optional, so a
 * caller must stop there without throwing again. Parameter blocks are first copied into a zeroed
 * local byte array and then assembled into floats, so the results keep no pointer into script
 * memory.
 */
#include "host/src/script/upscaler_op_args.h"

#include <v8-array-buffer.h>
#include <v8-primitive.h>
#include <v8-value.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include "host/src/script/script_messages.h"

namespace zantrel_host::hostops {

std::string TextOrEmpty(zrt::OpCall& call, int index) {
  v8::Local<v8::Value> value = call[index];
  if (!value->IsString()) return {};
  v8::Local<v8::String> text = value.As<v8::String>();
  v8::Isolate* isolate = call.isolate();
  // Utf8Length counts bytes without a terminator, so the write below must leave the terminator out
  // to fit exactly.
  std::string out(static_cast<size_t>(text->Utf8Length(isolate)), '\0');
  text->WriteUtf8(isolate, out.data(), static_cast<int>(out.size()), nullptr,
                  v8::String::NO_NULL_TERMINATION | v8::String::REPLACE_INVALID_UTF8);
  return out;
}

std::optional<double> F64OrBigIntArg(zrt::OpCall& call, int index) {
  v8::Local<v8::Value> value = call[index];
  if (value->IsNumber()) return value.As<v8::Number>()->Value();
  // Int64Value keeps the low 64 bits as a signed number, so 2n ** 63n arrives as -2^63; beyond
  // 2^53 the cast to double also rounds.
  if (value->IsBigInt()) return static_cast<double>(value.As<v8::BigInt>()->Int64Value());
  call.Throw(zrt::OpError::Type(std::string(msg::kExpectedF64)));
  return std::nullopt;
}

namespace {

float FloatAt(const uint8_t* bytes) {
  // Assembling by shifts gives little-endian reading on any host: 00 00 80 3f becomes 0x3f800000,
  // which is 1.0f. The casts come before the shifts because a promoted int would overflow at << 24
  // for bytes from 0x80 up.
  const uint32_t bits = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                        static_cast<uint32_t>(bytes[2]) << 16 |
                        static_cast<uint32_t>(bytes[3]) << 24;
  return std::bit_cast<float>(bits);
}

}  // namespace

uint32_t FramegenFlagsFromNumber(double number) {
  // 2^64: the first double above the range.
  constexpr double kTwo64 = 18446744073709551616.0;
  if (!(number > 0)) return 0;  // NaN and negatives clamp at 0
  // Must come before the cast below, which is undefined for a double outside uint64_t's range. The
  // result is the low half of 2^64 - 1.
  if (number >= kTwo64) return 0xffffffffu;
  // Truncates first, then keeps the low 32 bits: 4294967301.7 becomes 4294967301, which is 2^32 +
  // 5, and gives 5.
  return static_cast<uint32_t>(static_cast<uint64_t>(number));
}

std::optional<uint32_t> FramegenFlagsArg(zrt::OpCall& call, int index) {
  v8::Local<v8::Value> value = call[index];
  // Tested before IsNumber, which also holds for these values: -1 gives 0xffffffff here, while
  // -1.5 falls through to the clamp and gives 0.
  if (value->IsInt32()) return static_cast<uint32_t>(value.As<v8::Int32>()->Value());
  if (value->IsNumber()) return FramegenFlagsFromNumber(value.As<v8::Number>()->Value());
  // Wraps modulo 2^64 instead of clamping, so -1n gives 0xffffffff.
  if (value->IsBigInt()) return static_cast<uint32_t>(value.As<v8::BigInt>()->Uint64Value());
  call.Throw(zrt::OpError::Type(std::string(msg::kExpectedU32)));
  return std::nullopt;
}

std::optional<std::array<float, kFramegenParamFloats>> FramegenParamsArg(zrt::OpCall& call,
                                                                         int index) {
  v8::Local<v8::Value> value = call[index];
  std::array<uint8_t, kFramegenParamFloats * 4> bytes{};
  // The type test has to come first, since the cast is valid only for a view. CopyContents returns
  // the bytes it copied, so 20 floats give 80, less than 84, and are refused.
  if (!value->IsFloat32Array() ||
      value.As<v8::ArrayBufferView>()->CopyContents(bytes.data(), bytes.size()) < bytes.size()) {
    call.Throw(zrt::OpError::Generic(std::string(msg::kPrepareParams)));
    return std::nullopt;
  }
  std::array<float, kFramegenParamFloats> floats{};
  for (size_t i = 0; i < floats.size(); ++i) floats[i] = FloatAt(&bytes[4 * i]);
  return floats;
}

std::optional<EvalParams> EvalParamsArg(zrt::OpCall& call, int index) {
  v8::Local<v8::Value> value = call[index];
  if (!value->IsArrayBufferView()) {
    call.Throw(zrt::OpError::Generic(std::string(msg::kEvaluateParams)));
    return std::nullopt;
  }
  auto view = value.As<v8::ArrayBufferView>();
  std::array<uint8_t, kEvalParamFloats * 4> bytes{};
  const size_t copied = view->CopyContents(bytes.data(), bytes.size());
  EvalParams params;
  // A 10-byte view gives 2 floats. The copy stops at 296 bytes, so count is at most 74 and the
  // loop stays inside both arrays; floats past count remain 0.
  params.count = copied / 4;
  for (size_t i = 0; i < params.count; ++i) {
    const uint32_t bits = static_cast<uint32_t>(bytes[4 * i]) |
                          static_cast<uint32_t>(bytes[4 * i + 1]) << 8 |
                          static_cast<uint32_t>(bytes[4 * i + 2]) << 16 |
                          static_cast<uint32_t>(bytes[4 * i + 3]) << 24;
    params.floats[i] = std::bit_cast<float>(bits);
  }
  return params;
}

}  // namespace zantrel_host::hostops

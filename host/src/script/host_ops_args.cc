/*
 * Turns script values into the C++ arguments of the general op entries. The integer readers widen
 * an accepted value to 64 bits and keep the low 32, so out-of-range input wraps instead of
 * failing. A reader that returns none leaves an exception pending, so its caller must return
 * without a result.
 */
#include "host/src/script/host_ops_args.h"

#include <v8-array-buffer.h>
#include <v8-context.h>
#include <v8-primitive.h>
#include <v8-typed-array.h>
#include <v8-value.h>

#include <cmath>
#include <limits>

#include "host/src/script/script_messages.h"

namespace zantrel_host::hostops {
namespace {

// NaN and out-of-range values are settled before the cast, because converting them to int64_t is
// undefined behaviour.
int64_t TruncateToI64(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is the first double above the range; everything from it on saturates.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (value >= kTwo63) return std::numeric_limits<int64_t>::max();
  if (value <= -kTwo63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);  // truncates toward zero
}

// The 64-bit value of a number-like argument, or none when it is not one.
std::optional<uint64_t> Bits64(const zrt::OpCall& call, v8::Local<v8::Value> value) {
  // Sign extension keeps the low half intact: -1 becomes 64 set bits, read back as -1 or
  // 0xFFFFFFFF.
  if (value->IsInt32()) return static_cast<uint64_t>(value.As<v8::Int32>()->Value());
  if (value->IsUint32()) return value.As<v8::Uint32>()->Value();
  if (value->IsNumber()) {
    return static_cast<uint64_t>(TruncateToI64(value.As<v8::Number>()->Value()));
  }
  // BigInts wrap modulo 2^64 where Numbers saturate: 2^64 as a BigInt gives 0, as a Number
  // 0xFFFFFFFF in the low 32 bits.
  if (value->IsBigInt()) return value.As<v8::BigInt>()->Uint64Value();
  return std::nullopt;
}

}  // namespace

int32_t I32FromNumber(double value) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(TruncateToI64(value))));
}

uint32_t U32FromNumber(double value) {
  return static_cast<uint32_t>(static_cast<uint64_t>(TruncateToI64(value)));
}

std::optional<int32_t> I32Arg(zrt::OpCall& call, int index) {
  auto bits = Bits64(call, call[index]);
  if (!bits) {
    call.Throw(zrt::OpError::Type(std::string(msg::kExpectedI32)));
    return std::nullopt;
  }
  return static_cast<int32_t>(static_cast<uint32_t>(*bits));
}

std::optional<uint32_t> U32Arg(zrt::OpCall& call, int index) {
  auto bits = Bits64(call, call[index]);
  if (!bits) {
    call.Throw(zrt::OpError::Type(std::string(msg::kExpectedU32)));
    return std::nullopt;
  }
  return static_cast<uint32_t>(*bits);
}

std::optional<double> F64Arg(zrt::OpCall& call, int index) {
  v8::Local<v8::Value> value = call[index];
  if (!value->IsNumber()) {
    call.Throw(zrt::OpError::Type(std::string(msg::kExpectedF64)));
    return std::nullopt;
  }
  return value.As<v8::Number>()->Value();
}

bool BoolArg(zrt::OpCall& call, int index) { return call[index]->IsTrue(); }

std::optional<std::string> StringArg(zrt::OpCall& call, int index) {
  v8::Local<v8::Value> value = call[index];
  v8::Local<v8::String> text;
  // ToString on an object can run script, which may detach a buffer, so convert strings before
  // taking a ByteSpan, as WriteFile does.
  if (value->IsString()) {
    text = value.As<v8::String>();
  } else if (!value->ToString(call.context()).ToLocal(&text)) {
    return std::nullopt;  // the script's exception propagates
  }
  v8::Isolate* isolate = call.isolate();
  // Sized to the exact UTF-8 length, so WriteUtf8 must add no terminator. A lone surrogate counts
  // as three bytes, the same as its replacement U+FFFD.
  std::string out(static_cast<size_t>(text->Utf8Length(isolate)), '\0');
  text->WriteUtf8(isolate, out.data(), static_cast<int>(out.size()), nullptr,
                  v8::String::NO_NULL_TERMINATION | v8::String::REPLACE_INVALID_UTF8);
  return out;
}

std::optional<ByteSpan> TypedArrayArg(zrt::OpCall& call, int index, ViewKind kind) {
  v8::Local<v8::Value> value = call[index];
  const bool fits = kind == ViewKind::kUint8Array ? value->IsUint8Array() : value->IsUint32Array();
  if (!fits) {
    call.Throw(zrt::OpError::Type(std::string(msg::kExpectedTypedView)));
    return std::nullopt;
  }
  auto view = value.As<v8::TypedArray>();
  v8::Local<v8::ArrayBuffer> buffer = view->Buffer();
  if (buffer.IsEmpty() || buffer->WasDetached()) {
    call.Throw(zrt::OpError::Type(std::string(msg::kBufferMissing)));
    return std::nullopt;
  }
  auto* base = static_cast<uint8_t*>(buffer->Data());
  ByteSpan span;
  // Length is in bytes, not elements: a Uint32Array of 4 elements at byte offset 8 gives base + 8
  // and length 16. The span borrows the buffer's memory and doesn't keep it alive.
  span.length = view->ByteLength();
  span.data = span.length == 0 ? base : base + view->ByteOffset();
  return span;
}

}  // namespace zantrel_host::hostops

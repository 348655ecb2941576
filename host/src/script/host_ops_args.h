// Argument conversions of the host operations' general entries. Each reader that can fail has
// thrown the operation's TypeError (or let a script exception propagate) when it returns none;
// the op then returns at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "runtime/op.h"

namespace zantrel_host::hostops {

// A Number as the ops read it: truncated toward zero to a signed 64-bit integer (NaN as 0,
// saturating at the limits), then its low 32 bits.
int32_t I32FromNumber(double value);
uint32_t U32FromNumber(double value);

// Int32 and Uint32 values as their 32 bits, Numbers by I32FromNumber, BigInts by their low 32
// bits; anything else: TypeError "expected i32".
std::optional<int32_t> I32Arg(zrt::OpCall& call, int index);
// The same rules, unsigned; TypeError "expected u32".
std::optional<uint32_t> U32Arg(zrt::OpCall& call, int index);
// A Number as it is; TypeError "expected f64".
std::optional<double> F64Arg(zrt::OpCall& call, int index);
// True only for the value true itself.
bool BoolArg(zrt::OpCall& call, int index);
// A string as it is, anything else through the script's ToString (whose exception propagates);
// UTF-8, with lone surrogates as U+FFFD.
std::optional<std::string> StringArg(zrt::OpCall& call, int index);

// The bytes a typed array shows of its buffer.
struct ByteSpan {
  uint8_t* data = nullptr;
  size_t length = 0;
};
enum class ViewKind { kUint8Array, kUint32Array };
// A typed array of `kind`: TypeError "expected typed ArrayBufferView" for any other value,
// "buffer missing" when its buffer has been detached.
std::optional<ByteSpan> TypedArrayArg(zrt::OpCall& call, int index, ViewKind kind);

}  // namespace zantrel_host::hostops

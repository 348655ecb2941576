// Argument conversions of the upscaler operations, which differ from the shared readers: names
// are strings or nothing (no ToString), sharpness may be a BigInt, and the parameter block is
// any ArrayBufferView.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "runtime/op.h"

namespace zantrel_host::hostops {

// The string itself; "" for every other value.
std::string TextOrEmpty(zrt::OpCall& call, int index);
// A Number, or a BigInt as a number; TypeError "expected f64" otherwise.
std::optional<double> F64OrBigIntArg(zrt::OpCall& call, int index);

// Frame generation's flags: a Number or a BigInt as an unsigned integer, of which the low 32 bits
// count. A 32-bit integer keeps its bit pattern; any other number is truncated and clamped to
// 0 .. 2^64 - 1. TypeError "expected u32" for every other value.
std::optional<uint32_t> FramegenFlagsArg(zrt::OpCall& call, int index);
// The flags of a number that is not a 32-bit integer.
uint32_t FramegenFlagsFromNumber(double number);

inline constexpr size_t kFramegenParamFloats = 21;
// A Float32Array holding at least 21 floats (84 bytes), of which the first 21 are read as
// little-endian floats. Error "prepare: params" otherwise.
std::optional<std::array<float, kFramegenParamFloats>> FramegenParamsArg(zrt::OpCall& call,
                                                                         int index);

inline constexpr size_t kEvalParamFloats = 74;
struct EvalParams {
  std::array<float, kEvalParamFloats> floats{};
  size_t count = 0;
};
// Any ArrayBufferView: its first 296 bytes at most, a trailing partial float dropped, read as
// little-endian floats. Error "evaluate: params" for any other value.
std::optional<EvalParams> EvalParamsArg(zrt::OpCall& call, int index);

}  // namespace zantrel_host::hostops

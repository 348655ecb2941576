// Argument conversions of the upscaler operations, which differ from the shared readers: names
// are strings or nothing (no ToString), sharpness may be a BigInt, and the parameter block is
// any ArrayBufferView.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "runtime/op.h"

namespace zantrel_host::hostops {

// The string itself; "" for every other value.
std::string TextOrEmpty(zrt::OpCall& call, int index);
// A Number, or a BigInt as a number; TypeError "expected f64" otherwise.
std::optional<double> F64OrBigIntArg(zrt::OpCall& call, int index);

inline constexpr size_t kEvalParamFloats = 74;
struct EvalParams {
  std::array<float, kEvalParamFloats> floats{};
  size_t count = 0;
};
// Any ArrayBufferView: its first 296 bytes at most, a trailing partial float dropped, read as
// little-endian floats. Error "evaluate: params" for any other value.
std::optional<EvalParams> EvalParamsArg(zrt::OpCall& call, int index);

}  // namespace zantrel_host::hostops

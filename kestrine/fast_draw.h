// The per-draw fast ops: the native half of the cheaper road that the WebGPU module's script
// wrappers give the per-draw methods of render passes, compute passes and bundle encoders.
//
// A wrapper checks its arguments with plain comparisons and hands the encoder, the object
// arguments as plain values and the numbers as machine integers and doubles to one of these ops,
// which V8 may call straight from optimised code. The op identifies each object by its class tag,
// then records through the same recording rule as the full method (`RecordRenderCommand`,
// `RecordComputeCommand`, `RecordBundleCommand`), so both roads share one state and one report.
// An op returns 0 when the call is done (recorded, refused and reported, or nothing to record)
// and 1 when it declined without any effect: a value of the wrong class, an ended render pass, an
// offsets range that does not fit. The wrapper then calls the full method with the caller's own
// arguments, which converts, throws and reports as it always does.
//
// Each op has a fast entry and a slow entry running the same body. The fast entry never throws
// and touches no script heap; the one case it cannot serve (an offsets argument that is not a
// Uint32Array, which only a script calling the op itself can pass) is handed to the slow entry
// before anything happens, and the slow entry throws the type error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "runtime/op.h"

namespace kestrine {

// The 23 ops, in the order the extension registers them.
enum class FastDrawOp : uint8_t {
  kRpassSetPipeline,
  kRpassSetBindGroup,
  kRpassSetBindGroupArr,
  kRpassSetVertexBuffer,
  kRpassSetIndexBuffer,
  kRpassDraw,
  kRpassDrawIndexed,
  kRpassDrawIndirect,
  kRpassSetViewport,
  kRpassSetScissorRect,
  kRpassSetStencilReference,
  kCpassSetPipeline,
  kCpassSetBindGroup,
  kCpassSetBindGroupArr,
  kCpassDispatch,
  kCpassDispatchIndirect,
  kBundleSetPipeline,
  kBundleSetBindGroup,
  kBundleSetBindGroupArr,
  kBundleSetVertexBuffer,
  kBundleSetIndexBuffer,
  kBundleDraw,
  kBundleDrawIndexed,
};
inline constexpr size_t kFastDrawOpCount = 23;

// The op's script name ("op_webgpu_rpass_draw", ...).
std::string_view FastDrawOpName(FastDrawOp op);

// Calls of each op made on this thread, by the entry that served them, and how many of them
// declined. Tests read them to see which road a call took.
struct FastDrawCounts {
  std::array<uint64_t, kFastDrawOpCount> fast{};
  std::array<uint64_t, kFastDrawOpCount> slow{};
  std::array<uint64_t, kFastDrawOpCount> declined{};

  uint64_t Fast(FastDrawOp op) const { return fast[static_cast<size_t>(op)]; }
  uint64_t Slow(FastDrawOp op) const { return slow[static_cast<size_t>(op)]; }
  uint64_t Declined(FastDrawOp op) const { return declined[static_cast<size_t>(op)]; }
};
FastDrawCounts& FastDrawCallCounts();

// Appends the 23 ops, in table order, each with its slow and fast entries.
void AddFastDrawOps(std::vector<zrt::OpDecl>& ops);

}  // namespace kestrine

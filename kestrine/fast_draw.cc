#include "kestrine/fast_draw.h"

#include <v8-array-buffer.h>
#include <v8-context.h>
#include <v8-fast-api-calls.h>
#include <v8-primitive.h>
#include <v8-typed-array.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kestrine/bind_group.h"
#include "kestrine/buffer.h"
#include "kestrine/compute_pass.h"
#include "kestrine/compute_pipeline.h"
#include "kestrine/fast_draw_messages.h"
#include "kestrine/object.h"
#include "kestrine/render_bundle.h"
#include "kestrine/render_pass.h"
#include "kestrine/render_pipeline.h"

namespace kestrine {
namespace {

constexpr uint32_t kDone = 0;
constexpr uint32_t kDeclined = 1;

constexpr std::array<std::string_view, kFastDrawOpCount> kOpNames = {
    "op_webgpu_rpass_set_pipeline",
    "op_webgpu_rpass_set_bind_group",
    "op_webgpu_rpass_set_bind_group_arr",
    "op_webgpu_rpass_set_vertex_buffer",
    "op_webgpu_rpass_set_index_buffer",
    "op_webgpu_rpass_draw",
    "op_webgpu_rpass_draw_indexed",
    "op_webgpu_rpass_draw_indirect",
    "op_webgpu_rpass_set_viewport",
    "op_webgpu_rpass_set_scissor_rect",
    "op_webgpu_rpass_set_stencil_reference",
    "op_webgpu_cpass_set_pipeline",
    "op_webgpu_cpass_set_bind_group",
    "op_webgpu_cpass_set_bind_group_arr",
    "op_webgpu_cpass_dispatch",
    "op_webgpu_cpass_dispatch_indirect",
    "op_webgpu_bundle_set_pipeline",
    "op_webgpu_bundle_set_bind_group",
    "op_webgpu_bundle_set_bind_group_arr",
    "op_webgpu_bundle_set_vertex_buffer",
    "op_webgpu_bundle_set_index_buffer",
    "op_webgpu_bundle_draw",
    "op_webgpu_bundle_draw_indexed",
};
static_assert(static_cast<size_t>(FastDrawOp::kBundleDrawIndexed) + 1 == kFastDrawOpCount);

thread_local FastDrawCounts g_counts;

using Value = v8::Local<v8::Value>;

// ---- Object arguments ----------------------------------------------------------------------

// The implementation's handle of `value` when it wraps a record of R's class (the receiver test
// of the full methods); false for anything else.
template <typename R, typename H>
bool HandleOf(Value value, H& out) {
  R* record = Unwrap<R>(value);
  if (record == nullptr) return false;
  out = record->raw();
  return true;
}

// The same, where null stands for none.
template <typename R, typename H>
bool NullableHandleOf(Value value, H& out) {
  if (value->IsNull()) {
    out = nullptr;
    return true;
  }
  return HandleOf<R>(value, out);
}

// ---- Numbers -------------------------------------------------------------------------------

// Offsets arrive as doubles: truncated, NaN and negatives as 0, saturating at 2^64 - 1. The
// wrappers pass only the integers 0 to 2^53 - 1, which stay as they are.
uint64_t OffsetOf(double value) {
  if (!(value > 0)) return 0;
  constexpr double kTwo64 = 18446744073709551616.0;
  if (value >= kTwo64) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(value);
}

// A negative size (the wrappers pass -1 for an absent one) is the rest of the buffer, and so is
// a size of 0, as in the full methods.
uint64_t SizeOf(double value) {
  if (value < 0) return WGPU_WHOLE_SIZE;
  return render_pass::BufferSizeOf(OffsetOf(value));
}

WGPUIndexFormat IndexFormatOf(uint32_t format) {
  return render_pass::IndexFormatOf(format == 0 ? GPUIndexFormat::kUint16
                                                : GPUIndexFormat::kUint32);
}

// ---- Encoders ------------------------------------------------------------------------------
// Each runs `record(record, raw)` under the encoder's recording rule, or declines when `encoder`
// is not an encoder of the class. A render pass whose pass `end()` took also declines, so that
// the full method reports the ended pass; every other refusal is the rule's own report.

template <typename F>
uint32_t OnRenderPass(Value encoder, PassCommand command, F&& record) {
  auto* pass = Unwrap<render_pass::GPURenderPassEncoder>(encoder);
  if (pass == nullptr || render_pass::IsEnded(*pass)) return kDeclined;
  render_pass::RecordRenderCommand(*pass, command,
                                   [&](WGPURenderPassEncoder raw) { record(*pass, raw); });
  return kDone;
}

template <typename F>
uint32_t OnComputePass(Value encoder, PassCommand command, F&& record) {
  auto* pass = Unwrap<compute_pass::GPUComputePassEncoder>(encoder);
  if (pass == nullptr) return kDeclined;
  compute_pass::RecordComputeCommand(*pass, command,
                                     [&](WGPUComputePassEncoder raw) { record(*pass, raw); });
  return kDone;
}

template <typename F>
uint32_t OnBundle(Value encoder, PassCommand command, F&& record) {
  auto* bundle = Unwrap<render_bundle::GPURenderBundleEncoder>(encoder);
  if (bundle == nullptr) return kDeclined;
  render_bundle::RecordBundleCommand(*bundle, command,
                                     [&](WGPURenderBundleEncoder raw) { record(*bundle, raw); });
  return kDone;
}

// The dynamic offsets of an array op: the words of a Uint32Array, read during the call.
struct OffsetWords {
  std::span<const uint32_t> words;
};

// The `length` offsets from word `start`, or none when they do not fit.
std::optional<std::span<const uint32_t>> OffsetRange(const OffsetWords& offsets, uint32_t start,
                                                     uint32_t length) {
  if (uint64_t{start} + length > offsets.words.size()) return std::nullopt;
  return offsets.words.subspan(start, length);
}

// ---- Bodies --------------------------------------------------------------------------------
// Object arguments are checked before the encoder; nothing changes before both pass.

using RenderPass = render_pass::GPURenderPassEncoder;
using ComputePass = compute_pass::GPUComputePassEncoder;
using Bundle = render_bundle::GPURenderBundleEncoder;

uint32_t RpassSetPipeline(Value encoder, Value pipeline) {
  WGPURenderPipeline raw_pipeline = nullptr;
  if (!HandleOf<render_pipeline::GPURenderPipeline>(pipeline, raw_pipeline)) return kDeclined;
  return OnRenderPass(encoder, PassCommand::kSetPipeline, [&](RenderPass&, auto raw) {
    wgpuRenderPassEncoderSetPipeline(raw, raw_pipeline);
  });
}

uint32_t RpassSetBindGroup(Value encoder, uint32_t index, Value group, uint32_t has_offset,
                           uint32_t offset) {
  WGPUBindGroup raw_group = nullptr;
  if (!NullableHandleOf<bind_group::GPUBindGroup>(group, raw_group)) return kDeclined;
  const size_t count = has_offset != 0 ? 1 : 0;
  return OnRenderPass(encoder, PassCommand::kSetBindGroup, [&](RenderPass&, auto raw) {
    wgpuRenderPassEncoderSetBindGroup(raw, index, raw_group, count, &offset);
  });
}

uint32_t RpassSetBindGroupArr(Value encoder, uint32_t index, Value group, OffsetWords offsets,
                              uint32_t start, uint32_t length) {
  const auto range = OffsetRange(offsets, start, length);
  if (!range) return kDeclined;
  WGPUBindGroup raw_group = nullptr;
  if (!NullableHandleOf<bind_group::GPUBindGroup>(group, raw_group)) return kDeclined;
  return OnRenderPass(encoder, PassCommand::kSetBindGroup, [&](RenderPass&, auto raw) {
    wgpuRenderPassEncoderSetBindGroup(raw, index, raw_group, range->size(), range->data());
  });
}

uint32_t RpassSetVertexBuffer(Value encoder, uint32_t slot, Value buffer, double offset,
                              double size) {
  WGPUBuffer raw_buffer = nullptr;
  if (!NullableHandleOf<buffer::GPUBuffer>(buffer, raw_buffer)) return kDeclined;
  return OnRenderPass(encoder, PassCommand::kSetVertexBuffer, [&](RenderPass&, auto raw) {
    wgpuRenderPassEncoderSetVertexBuffer(raw, slot, raw_buffer, OffsetOf(offset), SizeOf(size));
  });
}

uint32_t RpassSetIndexBuffer(Value encoder, Value buffer, uint32_t format, double offset,
                             double size) {
  WGPUBuffer raw_buffer = nullptr;
  if (!HandleOf<buffer::GPUBuffer>(buffer, raw_buffer)) return kDeclined;
  return OnRenderPass(encoder, PassCommand::kSetIndexBuffer, [&](RenderPass&, auto raw) {
    wgpuRenderPassEncoderSetIndexBuffer(raw, raw_buffer, IndexFormatOf(format), OffsetOf(offset),
                                        SizeOf(size));
  });
}

uint32_t RpassDraw(Value encoder, uint32_t vertex_count, uint32_t instance_count,
                   uint32_t first_vertex, uint32_t first_instance) {
  return OnRenderPass(encoder, PassCommand::kDraw, [&](RenderPass&, auto raw) {
    wgpuRenderPassEncoderDraw(raw, vertex_count, instance_count, first_vertex, first_instance);
  });
}

uint32_t RpassDrawIndexed(Value encoder, uint32_t index_count, uint32_t instance_count,
                          uint32_t first_index, int32_t base_vertex, uint32_t first_instance) {
  return OnRenderPass(encoder, PassCommand::kDraw, [&](RenderPass&, auto raw) {
    wgpuRenderPassEncoderDrawIndexed(raw, index_count, instance_count, first_index, base_vertex,
                                     first_instance);
  });
}

uint32_t RpassDrawIndirect(Value encoder, Value buffer, double offset, bool indexed) {
  WGPUBuffer raw_buffer = nullptr;
  if (!HandleOf<buffer::GPUBuffer>(buffer, raw_buffer)) return kDeclined;
  return OnRenderPass(encoder, PassCommand::kDrawIndirect, [&](RenderPass&, auto raw) {
    if (indexed) {
      wgpuRenderPassEncoderDrawIndexedIndirect(raw, raw_buffer, OffsetOf(offset));
    } else {
      wgpuRenderPassEncoderDrawIndirect(raw, raw_buffer, OffsetOf(offset));
    }
  });
}

uint32_t RpassSetViewport(Value encoder, double x, double y, double width, double height,
                          double min_depth, double max_depth) {
  return OnRenderPass(encoder, PassCommand::kSetViewport, [&](RenderPass&, auto raw) {
    wgpuRenderPassEncoderSetViewport(raw, static_cast<float>(x), static_cast<float>(y),
                                     static_cast<float>(width), static_cast<float>(height),
                                     static_cast<float>(min_depth), static_cast<float>(max_depth));
  });
}

uint32_t RpassSetScissorRect(Value encoder, uint32_t x, uint32_t y, uint32_t width,
                             uint32_t height) {
  return OnRenderPass(encoder, PassCommand::kSetScissorRect, [&](RenderPass&, auto raw) {
    wgpuRenderPassEncoderSetScissorRect(raw, x, y, width, height);
  });
}

uint32_t RpassSetStencilReference(Value encoder, uint32_t reference) {
  return OnRenderPass(encoder, PassCommand::kSetStencilReference, [&](RenderPass& pass, auto raw) {
    wgpuRenderPassEncoderSetStencilReference(raw, render_pass::StencilReference(pass, reference));
  });
}

uint32_t CpassSetPipeline(Value encoder, Value pipeline) {
  WGPUComputePipeline raw_pipeline = nullptr;
  if (!HandleOf<compute_pipeline::GPUComputePipeline>(pipeline, raw_pipeline)) return kDeclined;
  return OnComputePass(encoder, PassCommand::kSetPipeline, [&](ComputePass&, auto raw) {
    wgpuComputePassEncoderSetPipeline(raw, raw_pipeline);
  });
}

uint32_t CpassSetBindGroup(Value encoder, uint32_t index, Value group, uint32_t has_offset,
                           uint32_t offset) {
  WGPUBindGroup raw_group = nullptr;
  if (!NullableHandleOf<bind_group::GPUBindGroup>(group, raw_group)) return kDeclined;
  const size_t count = has_offset != 0 ? 1 : 0;
  return OnComputePass(encoder, PassCommand::kSetBindGroup, [&](ComputePass&, auto raw) {
    wgpuComputePassEncoderSetBindGroup(raw, index, raw_group, count, &offset);
  });
}

uint32_t CpassSetBindGroupArr(Value encoder, uint32_t index, Value group, OffsetWords offsets,
                              uint32_t start, uint32_t length) {
  const auto range = OffsetRange(offsets, start, length);
  if (!range) return kDeclined;
  WGPUBindGroup raw_group = nullptr;
  if (!NullableHandleOf<bind_group::GPUBindGroup>(group, raw_group)) return kDeclined;
  return OnComputePass(encoder, PassCommand::kSetBindGroup, [&](ComputePass&, auto raw) {
    wgpuComputePassEncoderSetBindGroup(raw, index, raw_group, range->size(), range->data());
  });
}

uint32_t CpassDispatch(Value encoder, uint32_t x, uint32_t y, uint32_t z) {
  return OnComputePass(encoder, PassCommand::kDispatch, [&](ComputePass&, auto raw) {
    wgpuComputePassEncoderDispatchWorkgroups(raw, x, y, z);
  });
}

uint32_t CpassDispatchIndirect(Value encoder, Value buffer, double offset) {
  WGPUBuffer raw_buffer = nullptr;
  if (!HandleOf<buffer::GPUBuffer>(buffer, raw_buffer)) return kDeclined;
  return OnComputePass(encoder, PassCommand::kDispatchIndirect, [&](ComputePass&, auto raw) {
    wgpuComputePassEncoderDispatchWorkgroupsIndirect(raw, raw_buffer, OffsetOf(offset));
  });
}

uint32_t BundleSetPipeline(Value encoder, Value pipeline) {
  WGPURenderPipeline raw_pipeline = nullptr;
  if (!HandleOf<render_pipeline::GPURenderPipeline>(pipeline, raw_pipeline)) return kDeclined;
  return OnBundle(encoder, PassCommand::kSetPipeline, [&](Bundle& bundle, auto raw) {
    if (render_bundle::TakePipeline(bundle, raw_pipeline)) {
      wgpuRenderBundleEncoderSetPipeline(raw, raw_pipeline);
    }
  });
}

uint32_t BundleSetBindGroup(Value encoder, uint32_t index, Value group, uint32_t has_offset,
                            uint32_t offset) {
  WGPUBindGroup raw_group = nullptr;
  if (!NullableHandleOf<bind_group::GPUBindGroup>(group, raw_group)) return kDeclined;
  const size_t count = has_offset != 0 ? 1 : 0;
  return OnBundle(encoder, PassCommand::kSetBindGroup, [&](Bundle& bundle, auto raw) {
    if (render_bundle::TakeBindGroup(bundle, index, raw_group, count != 0)) {
      wgpuRenderBundleEncoderSetBindGroup(raw, index, raw_group, count, &offset);
    }
  });
}

uint32_t BundleSetBindGroupArr(Value encoder, uint32_t index, Value group, OffsetWords offsets,
                               uint32_t start, uint32_t length) {
  const auto range = OffsetRange(offsets, start, length);
  if (!range) return kDeclined;
  WGPUBindGroup raw_group = nullptr;
  if (!NullableHandleOf<bind_group::GPUBindGroup>(group, raw_group)) return kDeclined;
  return OnBundle(encoder, PassCommand::kSetBindGroup, [&](Bundle& bundle, auto raw) {
    if (render_bundle::TakeBindGroup(bundle, index, raw_group, !range->empty())) {
      wgpuRenderBundleEncoderSetBindGroup(raw, index, raw_group, range->size(), range->data());
    }
  });
}

uint32_t BundleSetVertexBuffer(Value encoder, uint32_t slot, Value buffer, double offset,
                               double size) {
  WGPUBuffer raw_buffer = nullptr;
  if (!NullableHandleOf<buffer::GPUBuffer>(buffer, raw_buffer)) return kDeclined;
  return OnBundle(encoder, PassCommand::kSetVertexBuffer, [&](Bundle&, auto raw) {
    wgpuRenderBundleEncoderSetVertexBuffer(raw, slot, raw_buffer, OffsetOf(offset), SizeOf(size));
  });
}

uint32_t BundleSetIndexBuffer(Value encoder, Value buffer, uint32_t format, double offset,
                              double size) {
  WGPUBuffer raw_buffer = nullptr;
  if (!HandleOf<buffer::GPUBuffer>(buffer, raw_buffer)) return kDeclined;
  return OnBundle(encoder, PassCommand::kSetIndexBuffer, [&](Bundle&, auto raw) {
    wgpuRenderBundleEncoderSetIndexBuffer(raw, raw_buffer, IndexFormatOf(format), OffsetOf(offset),
                                          SizeOf(size));
  });
}

uint32_t BundleDraw(Value encoder, uint32_t vertex_count, uint32_t instance_count,
                    uint32_t first_vertex, uint32_t first_instance) {
  return OnBundle(encoder, PassCommand::kDraw, [&](Bundle&, auto raw) {
    wgpuRenderBundleEncoderDraw(raw, vertex_count, instance_count, first_vertex, first_instance);
  });
}

uint32_t BundleDrawIndexed(Value encoder, uint32_t index_count, uint32_t instance_count,
                           uint32_t first_index, int32_t base_vertex, uint32_t first_instance) {
  return OnBundle(encoder, PassCommand::kDraw, [&](Bundle&, auto raw) {
    wgpuRenderBundleEncoderDrawIndexed(raw, index_count, instance_count, first_index, base_vertex,
                                       first_instance);
  });
}

// ---- Integer arguments ---------------------------------------------------------------------
// The runtime's loose integer rule, which a script calling an op itself gets (the wrappers pass
// only integers that every rule keeps as they are). Both entries apply it to the same Number:
// the fast entry takes its integer arguments as doubles, since V8 10.2 converts a value for a
// uint32 or int32 fast parameter by its own rule (modulo 2^32, its clamp flag ignored), which
// differs from this one for negative fractions and numbers beyond 2^63.

bool IsInt32Number(double number) {
  return number >= -2147483648.0 && number <= 2147483647.0 &&
         static_cast<double>(static_cast<int32_t>(number)) == number;
}

// A Number truncated toward zero into 64 bits with saturation (NaN as 0).
int64_t SaturatedInt64(double number) {
  if (std::isnan(number)) return 0;
  constexpr double kTwo63 = 9223372036854775808.0;
  if (number >= kTwo63) return std::numeric_limits<int64_t>::max();
  if (number <= -kTwo63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(number);
}

// A 32-bit integer modulo 2^32; any other Number truncated (NaN and negatives as 0, saturating
// at 2^64 - 1) and cut to its low 32 bits.
[[gnu::noinline]] uint32_t LooseU32Rule(double number) {
  if (IsInt32Number(number)) return static_cast<uint32_t>(static_cast<int32_t>(number));
  return static_cast<uint32_t>(OffsetOf(number));
}

// A 32-bit integer as it is; any other Number truncated into 64 bits with saturation and cut to
// its low 32 bits.
[[gnu::noinline]] int32_t LooseI32Rule(double number) {
  if (IsInt32Number(number)) return static_cast<int32_t>(number);
  return static_cast<int32_t>(static_cast<uint32_t>(SaturatedInt64(number)));
}

// The rules above, with what the wrappers pass (the integers 0 to 2^32 - 1, which both rules
// keep as they are) decided inline: every draw converts four of them.
inline uint32_t LooseU32(double number) {
  if (number >= 0 && number < 4294967296.0) {
    const auto value = static_cast<uint32_t>(number);
    if (value == number) return value;
  }
  return LooseU32Rule(number);
}

inline int32_t LooseI32(double number) {
  if (IsInt32Number(number)) return static_cast<int32_t>(number);
  return LooseI32Rule(number);
}

// ---- Slow entries: the arguments as script values --------------------------------------------

void ThrowType(zrt::OpCall& call, std::string_view text) {
  call.Throw(zrt::OpError::Type(std::string(text)));
}

template <typename T>
struct SlowArg;

// A Number by the loose rule; a BigInt's low 32 bits.
template <>
struct SlowArg<uint32_t> {
  static bool Read(zrt::OpCall& call, Value value, uint32_t& out) {
    if (value->IsNumber()) {
      out = LooseU32(value.As<v8::Number>()->Value());
    } else if (value->IsBigInt()) {
      out = static_cast<uint32_t>(value.As<v8::BigInt>()->Uint64Value());
    } else {
      ThrowType(call, msg::kFastOpExpectedU32);
      return false;
    }
    return true;
  }
};

template <>
struct SlowArg<int32_t> {
  static bool Read(zrt::OpCall& call, Value value, int32_t& out) {
    if (value->IsNumber()) {
      out = LooseI32(value.As<v8::Number>()->Value());
    } else if (value->IsBigInt()) {
      out = static_cast<int32_t>(static_cast<uint32_t>(value.As<v8::BigInt>()->Uint64Value()));
    } else {
      ThrowType(call, msg::kFastOpExpectedI32);
      return false;
    }
    return true;
  }
};

// A Number, or a BigInt rounded to the nearest double.
template <>
struct SlowArg<double> {
  static bool Read(zrt::OpCall& call, Value value, double& out) {
    if (value->IsNumber()) {
      out = value.As<v8::Number>()->Value();
      return true;
    }
    if (value->IsBigInt()) {
      // Its decimal text, read back by strtod, rounds correctly whatever its size.
      v8::Local<v8::String> text;
      if (!value->ToString(call.context()).ToLocal(&text)) return false;
      v8::String::Utf8Value utf8(call.isolate(), text);
      out = *utf8 != nullptr ? std::strtod(*utf8, nullptr) : 0;
      return true;
    }
    ThrowType(call, msg::kFastOpExpectedF64);
    return false;
  }
};

// True only for true; never an error.
template <>
struct SlowArg<bool> {
  static bool Read(zrt::OpCall& /*call*/, Value value, bool& out) {
    out = value->IsTrue();
    return true;
  }
};

template <>
struct SlowArg<Value> {
  static bool Read(zrt::OpCall& /*call*/, Value value, Value& out) {
    out = value;
    return true;
  }
};

// A Uint32Array, read as 32-bit words in place (none once detached).
template <>
struct SlowArg<OffsetWords> {
  static bool Read(zrt::OpCall& call, Value value, OffsetWords& out) {
    if (!value->IsUint32Array()) {
      ThrowType(call, msg::kFastOpExpectedOffsets);
      return false;
    }
    auto array = value.As<v8::Uint32Array>();
    v8::Local<v8::ArrayBuffer> buffer = array->Buffer();
    if (buffer.IsEmpty()) {
      ThrowType(call, msg::kFastOpBufferMissing);
      return false;
    }
    const size_t count = array->Length();
    if (count == 0 || buffer->Data() == nullptr) {
      out.words = {};
      return true;
    }
    const auto* base = static_cast<const uint8_t*>(buffer->Data()) + array->ByteOffset();
    out.words = std::span<const uint32_t>(reinterpret_cast<const uint32_t*>(base), count);
    return true;
  }
};

template <typename... A, size_t... I>
bool ReadArgs(zrt::OpCall& call, std::tuple<A...>& values, std::index_sequence<I...>) {
  // Argument 0 is the encoder.
  return (SlowArg<A>::Read(call, call[static_cast<int>(I) + 1], std::get<I>(values)) && ...);
}

// ---- Fast-call signatures ------------------------------------------------------------------
// What V8 hands the fast entry for each argument of a body: integers as doubles (see above),
// everything else as it is.

template <typename T>
struct FastArg {
  using Type = T;
  static T From(T value) { return value; }
};
template <>
struct FastArg<uint32_t> {
  using Type = double;
  static uint32_t From(double value) { return LooseU32(value); }
};
template <>
struct FastArg<int32_t> {
  using Type = double;
  static int32_t From(double value) { return LooseI32(value); }
};

// ---- The two entries of an op ---------------------------------------------------------------

template <auto kBody, FastDrawOp kOp>
struct Op;

template <typename... A, uint32_t (*kBody)(Value, A...), FastDrawOp kOp>
struct Op<kBody, kOp> {
  static constexpr size_t kIndex = static_cast<size_t>(kOp);

  static uint32_t Run(Value encoder, A... args) {
    const uint32_t result = kBody(encoder, args...);
    if (result != kDone) ++g_counts.declined[kIndex];
    return result;
  }

  // Flattened: the identity test, the recording rule and its error capture are inlined into
  // the entry, so a draw's arguments stay in registers instead of going through closures.
  [[gnu::flatten]] static uint32_t Fast(v8::Local<v8::Object> /*receiver*/, Value encoder,
                                        typename FastArg<A>::Type... args,
                                        v8::FastApiCallbackOptions& /*options*/) {
    ++g_counts.fast[kIndex];
    return Run(encoder, FastArg<A>::From(args)...);
  }

  static void Slow(zrt::OpCall& call) {
    ++g_counts.slow[kIndex];
    std::tuple<A...> values;
    if (!ReadArgs(call, values, std::index_sequence_for<A...>{})) return;
    call.Return(std::apply([&](A... args) { return Run(call[0], args...); }, values));
  }

  static zrt::OpDecl Decl() {
    return zrt::OpDecl{std::string(kOpNames[kIndex]), &Slow, v8::CFunction::Make(&Fast)};
  }
};

// The array ops: their fast entry takes the offsets as a plain value and serves only a
// Uint32Array, whose elements are always 4-byte aligned. Anything else goes to the slow entry
// before any effect; it throws the same type error for every value that is not a Uint32Array,
// so the two entries accept exactly the same values.
template <auto kBody, FastDrawOp kOp>
struct ArrayOp {
  static constexpr size_t kIndex = static_cast<size_t>(kOp);
  // Room for the wrappers' shared 16-element scratch array.
  static constexpr size_t kLocalWords = 16;

  static uint32_t Run(Value encoder, uint32_t index, Value group, OffsetWords offsets,
                      uint32_t start, uint32_t length) {
    const uint32_t result = kBody(encoder, index, group, offsets, start, length);
    if (result != kDone) ++g_counts.declined[kIndex];
    return result;
  }

  static uint32_t Fast(v8::Local<v8::Object> /*receiver*/, Value encoder, double index_number,
                       Value group, Value offsets, double start_number, double length_number,
                       v8::FastApiCallbackOptions& options) {
    ++g_counts.fast[kIndex];
    if (!offsets->IsUint32Array()) {
      zrt::FastCall(options).Fallback();
      return kDone;
    }
    const uint32_t index = LooseU32(index_number);
    const uint32_t start = LooseU32(start_number);
    const uint32_t length = LooseU32(length_number);
    auto array = offsets.As<v8::Uint32Array>();
    const size_t count = array->Length();  // 0 once detached
    if (uint64_t{start} + length > count) {
      ++g_counts.declined[kIndex];
      return kDeclined;
    }
    // The elements may live inside the array object on V8's heap, where only a copy reaches
    // them without materialising a buffer (an allocation); a large array always has a buffer
    // and is read in place. The handles this makes need a scope of their own; V8 10.2's
    // fast-call options carry no isolate, so it comes from the array.
    v8::HandleScope handles(array->GetIsolate());
    uint32_t local[kLocalWords];
    if (count <= kLocalWords || !array->HasBuffer()) {
      std::vector<uint32_t> spill;
      uint32_t* words = local;
      if (count > kLocalWords) {
        spill.resize(count);
        words = spill.data();
      }
      array->CopyContents(words, count * sizeof(uint32_t));
      return Run(encoder, index, group, OffsetWords{{words, count}}, start, length);
    }
    const auto* base = static_cast<const uint8_t*>(array->Buffer()->Data()) + array->ByteOffset();
    return Run(encoder, index, group, OffsetWords{{reinterpret_cast<const uint32_t*>(base), count}},
               start, length);
  }

  static void Slow(zrt::OpCall& call) {
    ++g_counts.slow[kIndex];
    std::tuple<uint32_t, Value, OffsetWords, uint32_t, uint32_t> values;
    if (!ReadArgs(call, values, std::make_index_sequence<5>{})) return;
    call.Return(std::apply(
        [&](uint32_t index, Value group, OffsetWords offsets, uint32_t start, uint32_t length) {
          return Run(call[0], index, group, offsets, start, length);
        },
        values));
  }

  static zrt::OpDecl Decl() {
    return zrt::OpDecl{std::string(kOpNames[kIndex]), &Slow, v8::CFunction::Make(&Fast)};
  }
};

}  // namespace

std::string_view FastDrawOpName(FastDrawOp op) { return kOpNames[static_cast<size_t>(op)]; }

FastDrawCounts& FastDrawCallCounts() { return g_counts; }

void AddFastDrawOps(std::vector<zrt::OpDecl>& ops) {
  using enum FastDrawOp;
  ops.push_back(Op<&RpassSetPipeline, kRpassSetPipeline>::Decl());
  ops.push_back(Op<&RpassSetBindGroup, kRpassSetBindGroup>::Decl());
  ops.push_back(ArrayOp<&RpassSetBindGroupArr, kRpassSetBindGroupArr>::Decl());
  ops.push_back(Op<&RpassSetVertexBuffer, kRpassSetVertexBuffer>::Decl());
  ops.push_back(Op<&RpassSetIndexBuffer, kRpassSetIndexBuffer>::Decl());
  ops.push_back(Op<&RpassDraw, kRpassDraw>::Decl());
  ops.push_back(Op<&RpassDrawIndexed, kRpassDrawIndexed>::Decl());
  ops.push_back(Op<&RpassDrawIndirect, kRpassDrawIndirect>::Decl());
  ops.push_back(Op<&RpassSetViewport, kRpassSetViewport>::Decl());
  ops.push_back(Op<&RpassSetScissorRect, kRpassSetScissorRect>::Decl());
  ops.push_back(Op<&RpassSetStencilReference, kRpassSetStencilReference>::Decl());
  ops.push_back(Op<&CpassSetPipeline, kCpassSetPipeline>::Decl());
  ops.push_back(Op<&CpassSetBindGroup, kCpassSetBindGroup>::Decl());
  ops.push_back(ArrayOp<&CpassSetBindGroupArr, kCpassSetBindGroupArr>::Decl());
  ops.push_back(Op<&CpassDispatch, kCpassDispatch>::Decl());
  ops.push_back(Op<&CpassDispatchIndirect, kCpassDispatchIndirect>::Decl());
  ops.push_back(Op<&BundleSetPipeline, kBundleSetPipeline>::Decl());
  ops.push_back(Op<&BundleSetBindGroup, kBundleSetBindGroup>::Decl());
  ops.push_back(ArrayOp<&BundleSetBindGroupArr, kBundleSetBindGroupArr>::Decl());
  ops.push_back(Op<&BundleSetVertexBuffer, kBundleSetVertexBuffer>::Decl());
  ops.push_back(Op<&BundleSetIndexBuffer, kBundleSetIndexBuffer>::Decl());
  ops.push_back(Op<&BundleDraw, kBundleDraw>::Decl());
  ops.push_back(Op<&BundleDrawIndexed, kBundleDrawIndexed>::Decl());
}

}  // namespace kestrine

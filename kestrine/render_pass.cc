/*
 * Connects script calls on a render pass encoder to the WebGPU C API, and turns a pass attachment,
 * given as a texture or a view, into the view to draw to. The class table at the end converts the
 * arguments and calls the bodies, which record through `RecordRenderCommand` with a lambda that
 * makes the one raw call. Ending the pass, and the two methods that read further data from the
 * call, also test for an ended pass themselves. The index format mapping serves the bundle encoder
 * too.
 */
#include "kestrine/render_pass.h"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrine/bind_group.h"
#include "kestrine/buffer.h"
#include "kestrine/class_table.h"
#include "kestrine/command_encoder_args.h"
#include "kestrine/command_encoder_messages.h"
#include "kestrine/pipelines_gen.h"
#include "kestrine/render_bundle.h"
#include "kestrine/render_pass_messages.h"
#include "kestrine/render_pipeline.h"
#include "kestrine/sequence_or_dictionary.h"
#include "kestrine/texture.h"
#include "kestrine/webidl_refs.h"
#include "platform/gpu/string_view.h"

namespace kestrine {

// Keeps only the object and which of the two classes matched; no view is made until
// `ResolveAttachmentView`. A value of neither class fails with a message that names
// `GPUTextureView` alone, although a texture is accepted as well.
Converted<TextureOrView> ConvertTextureOrView(ConvScope& /*scope*/, v8::Local<v8::Value> value,
                                              Prefix prefix, const ErrorContext& context) {
  if (Object* texture = UnwrapObject(value, ClassId::kGPUTexture)) {
    return TextureOrView{texture, false};
  }
  if (Object* view = UnwrapObject(value, ClassId::kGPUTextureView)) {
    return TextureOrView{view, true};
  }
  return WrongType(prefix, context, InfoOf(ClassId::kGPUTextureView).name);
}

// `is_view` decides which record type the object is read as, so it must be the flag
// `ConvertTextureOrView` set for this very object. A texture given directly stands for its default
// view.
WGPUTextureView ResolveAttachmentView(const TextureOrView& attachment) {
  if (attachment.is_view) {
    texture::GPUTextureView& view = RecordOf<texture::GPUTextureView>(attachment.object);
    return ViewForUse(view.canvas.get(), view.raw());
  }
  return texture::DefaultView(RecordOf<texture::GPUTexture>(attachment.object));
}

namespace render_pass {

WGPUIndexFormat IndexFormatOf(GPUIndexFormat format) {
  // Indexed by the enum's value, so the rows must follow the enum's order: `kUint32` is 1 and
  // picks the second row. The assertion below stops the build if that value moves. A format added
  // to the enum needs its own row here, since a missing one would compile and give a zero value.
  constexpr std::array<WGPUIndexFormat, kGPUIndexFormatCount> kFormats = {
      WGPUIndexFormat_Uint16,  // uint16
      WGPUIndexFormat_Uint32,  // uint32
  };
  static_assert(static_cast<size_t>(GPUIndexFormat::kUint32) == 1);
  return kFormats[static_cast<size_t>(format)];
}

// For the bodies that make the ended test themselves: `End`, `SetBindGroup` and `SetImmediates`.
// It goes through the pass's worker, in order with the other reports, and throws nothing into the
// script itself.
void ReportPassEnded(GPURenderPassEncoder& pass) {
  ReportValidationInOrder(*pass.worker, msg::kRenderPassEnded);
}

namespace {

using zplatform::gpu::ToWgpuStringView;

WGPUBuffer BufferOf(ObjectRef ref) { return RecordOf<buffer::GPUBuffer>(ref).raw(); }

void SetViewport(Call& /*call*/, GPURenderPassEncoder& pass, float x, float y, float width,
                 float height, float min_depth, float max_depth) {
  RecordRenderCommand(pass, PassCommand::kSetViewport, [&](WGPURenderPassEncoder raw) {
    // The values go on as converted; no bounds or depth range is tested here.
    wgpuRenderPassEncoderSetViewport(raw, x, y, width, height, min_depth, max_depth);
  });
}

void SetScissorRect(Call& /*call*/, GPURenderPassEncoder& pass, uint32_t x, uint32_t y,
                    uint32_t width, uint32_t height) {
  RecordRenderCommand(pass, PassCommand::kSetScissorRect, [&](WGPURenderPassEncoder raw) {
    wgpuRenderPassEncoderSetScissorRect(raw, x, y, width, height);
  });
}

void SetBlendConstant(Call& /*call*/, GPURenderPassEncoder& pass, GPUColor color) {
  RecordRenderCommand(pass, PassCommand::kSetBlendConstant, [&](WGPURenderPassEncoder raw) {
    // The implementation takes the colour by pointer, so it is copied into a local that lives
    // through the call.
    WGPUColor value{color.r, color.g, color.b, color.a};
    wgpuRenderPassEncoderSetBlendConstant(raw, &value);
  });
}

void SetStencilReference(Call& /*call*/, GPURenderPassEncoder& pass, uint32_t reference) {
  RecordRenderCommand(pass, PassCommand::kSetStencilReference, [&](WGPURenderPassEncoder raw) {
    wgpuRenderPassEncoderSetStencilReference(raw, StencilReference(pass, reference));
  });
}

void BeginOcclusionQuery(Call& /*call*/, GPURenderPassEncoder& pass, uint32_t query_index) {
  RecordRenderCommand(pass, PassCommand::kBeginOcclusionQuery, [&](WGPURenderPassEncoder raw) {
    wgpuRenderPassEncoderBeginOcclusionQuery(raw, query_index);
  });
}

Outcome<void> EndOcclusionQuery(BindingState& /*state*/, GPURenderPassEncoder& pass) {
  RecordRenderCommand(pass, PassCommand::kEndOcclusionQuery, [&](WGPURenderPassEncoder raw) {
    wgpuRenderPassEncoderEndOcclusionQuery(raw);
  });
  return {};
}

void ExecuteBundles(Call& /*call*/, GPURenderPassEncoder& pass, std::vector<ObjectRef> bundles) {
  RecordRenderCommand(pass, PassCommand::kExecuteBundles, [&](WGPURenderPassEncoder raw) {
    // Built inside the lambda, so no list is made for a call that is not recorded. The script's
    // order and any duplicates are kept, and an empty sequence still makes the call with a count
    // of 0. An invalid bundle, as a repeated `finish()` gives, is passed on for the implementation
    // to judge.
    std::vector<WGPURenderBundle> list;
    list.reserve(bundles.size());
    for (ObjectRef bundle : bundles) {
      list.push_back(RecordOf<render_bundle::GPURenderBundle>(bundle).raw());
    }
    wgpuRenderPassEncoderExecuteBundles(raw, list.size(), list.data());
  });
}

// The end sequence: a finished encoder drains first; the first end takes the pass whatever
// comes of it, and a later one reports the ended pass.
Outcome<void> End(BindingState& /*state*/, GPURenderPassEncoder& pass) {
  // Draining comes before the ended test, so it happens for a repeated `end()` as well as for the
  // first one.
  if (pass.encoder->finished) pass.worker->Drain();
  // Returning here keeps a second `end()` from reaching `EndPassOnce` and with it the raw end
  // call.
  if (IsEnded(pass)) {
    ReportPassEnded(pass);
    return {};
  }
  EndPassOnce(pass, &wgpuRenderPassEncoderEnd);
  return {};
}

void PushDebugGroup(Call& /*call*/, GPURenderPassEncoder& pass, std::string label) {
  RecordRenderCommand(pass, PassCommand::kPushDebugGroup, [&](WGPURenderPassEncoder raw) {
    // The view borrows `label`, which this body owns until it returns. Unlike the bundle encoder,
    // a pass does hand its debug groups and markers to the implementation.
    wgpuRenderPassEncoderPushDebugGroup(raw, ToWgpuStringView(label));
  });
}

Outcome<void> PopDebugGroup(BindingState& /*state*/, GPURenderPassEncoder& pass) {
  RecordRenderCommand(pass, PassCommand::kPopDebugGroup,
                      [&](WGPURenderPassEncoder raw) { wgpuRenderPassEncoderPopDebugGroup(raw); });
  return {};
}

void InsertDebugMarker(Call& /*call*/, GPURenderPassEncoder& pass, std::string label) {
  RecordRenderCommand(pass, PassCommand::kInsertDebugMarker, [&](WGPURenderPassEncoder raw) {
    wgpuRenderPassEncoderInsertDebugMarker(raw, ToWgpuStringView(label));
  });
}

// The ended test comes before the offsets are converted; script run by their conversion may end
// the pass, so it is made again before recording.
v8::Local<v8::Value> SetBindGroup(Call& call, GPURenderPassEncoder& pass, uint32_t index,
                                  std::optional<ObjectRef> group) {
  v8::Local<v8::Value> undefined = v8::Undefined(call.isolate());
  // On an ended pass the offsets are not even looked at: `setBindGroup(0, group, ['x'])` reports
  // the ended pass and does not throw, while a finished bundle encoder, which reads its offsets
  // first, throws for the same call.
  if (IsEnded(pass)) {
    ReportPassEnded(pass);
    return undefined;
  }
  DynamicOffsets offsets;
  if (!ReadDynamicOffsets(call, msg::kSetBindGroupPrefixRenderPass, offsets)) return undefined;
  // A missing or null group becomes a null handle, and with no offsets given the call below gets a
  // count of 0.
  WGPUBindGroup bind_group =
      group ? RecordOf<bind_group::GPUBindGroup>(*group).raw() : nullptr;
  // No repetition test as in `TakeBindGroup`: setting the same group twice on a pass makes two raw
  // calls.
  RecordRenderCommand(pass, PassCommand::kSetBindGroup, [&](WGPURenderPassEncoder raw) {
    wgpuRenderPassEncoderSetBindGroup(raw, index, bind_group, offsets.offsets.size(),
                                      offsets.offsets.data());
  });
  return undefined;
}

void SetPipeline(Call& /*call*/, GPURenderPassEncoder& pass, ObjectRef pipeline) {
  WGPURenderPipeline raw_pipeline = RecordOf<render_pipeline::GPURenderPipeline>(pipeline).raw();
  RecordRenderCommand(pass, PassCommand::kSetPipeline, [&](WGPURenderPassEncoder raw) {
    wgpuRenderPassEncoderSetPipeline(raw, raw_pipeline);
  });
}

void SetIndexBuffer(Call& /*call*/, GPURenderPassEncoder& pass, ObjectRef buffer,
                    GPUIndexFormat format, uint64_t offset, std::optional<uint64_t> size) {
  RecordRenderCommand(pass, PassCommand::kSetIndexBuffer, [&](WGPURenderPassEncoder raw) {
    wgpuRenderPassEncoderSetIndexBuffer(raw, BufferOf(buffer), IndexFormatOf(format), offset,
                                        BufferSizeOf(size));
  });
}

void SetVertexBuffer(Call& /*call*/, GPURenderPassEncoder& pass, uint32_t slot,
                     std::optional<ObjectRef> buffer, uint64_t offset,
                     std::optional<uint64_t> size) {
  RecordRenderCommand(pass, PassCommand::kSetVertexBuffer, [&](WGPURenderPassEncoder raw) {
    // A null buffer is a valid argument here, unlike in `SetIndexBuffer`, and is passed on as a
    // null handle for the slot.
    wgpuRenderPassEncoderSetVertexBuffer(raw, slot, buffer ? BufferOf(*buffer) : nullptr, offset,
                                         BufferSizeOf(size));
  });
}

// Only the vertex count is required from the script. The table supplies 1 instance and zero for
// both first values, so `draw(6)` arrives as 6, 1, 0, 0.
void Draw(Call& /*call*/, GPURenderPassEncoder& pass, uint32_t vertex_count,
          uint32_t instance_count, uint32_t first_vertex, uint32_t first_instance) {
  RecordRenderCommand(pass, PassCommand::kDraw, [&](WGPURenderPassEncoder raw) {
    wgpuRenderPassEncoderDraw(raw, vertex_count, instance_count, first_vertex, first_instance);
  });
}

void DrawIndexed(Call& /*call*/, GPURenderPassEncoder& pass, uint32_t index_count,
                 uint32_t instance_count, uint32_t first_index, int32_t base_vertex,
                 uint32_t first_instance) {
  // Indexed and plain draws share `kDraw`, so a report made from the command does not tell them
  // apart; the two indirect draws share `kDrawIndirect` in the same way.
  RecordRenderCommand(pass, PassCommand::kDraw, [&](WGPURenderPassEncoder raw) {
    wgpuRenderPassEncoderDrawIndexed(raw, index_count, instance_count, first_index, base_vertex,
                                     first_instance);
  });
}

void DrawIndirect(Call& /*call*/, GPURenderPassEncoder& pass, ObjectRef buffer,
                  uint64_t offset) {
  RecordRenderCommand(pass, PassCommand::kDrawIndirect, [&](WGPURenderPassEncoder raw) {
    wgpuRenderPassEncoderDrawIndirect(raw, BufferOf(buffer), offset);
  });
}

void DrawIndexedIndirect(Call& /*call*/, GPURenderPassEncoder& pass, ObjectRef buffer,
                         uint64_t offset) {
  RecordRenderCommand(pass, PassCommand::kDrawIndirect, [&](WGPURenderPassEncoder raw) {
    wgpuRenderPassEncoderDrawIndexedIndirect(raw, BufferOf(buffer), offset);
  });
}

v8::Local<v8::Value> SetImmediates(Call& call, GPURenderPassEncoder& pass, uint32_t range_offset,
                                   v8::Local<v8::Value> data, uint64_t data_offset,
                                   std::optional<uint64_t> size) {
  v8::Local<v8::Value> undefined = v8::Undefined(call.isolate());
  // Tested before the data is read, so an ended pass reports that and leaves the data argument
  // alone, whatever it holds.
  if (IsEnded(pass)) {
    ReportPassEnded(pass);
    return undefined;
  }
  // Points into memory this body does not own, so the recording call has to follow the read
  // directly, with no script run in between.
  std::span<const uint8_t> bytes;
  if (!ReadImmediateData(call, data, data_offset, size, bytes)) return undefined;
  RecordRenderCommand(pass, PassCommand::kSetImmediates, [&](WGPURenderPassEncoder raw) {
    wgpuRenderPassEncoderSetImmediateData(raw, range_offset, bytes.data(), bytes.size());
  });
  return undefined;
}

using U32 = Arg<&ConvertUnsignedLong<kEnforceRange>>;
// Gives an optional 32-bit argument its default when it is left out. A value outside 0 to
// 4294967295, such as -1, is an error and does not wrap.
template <uint32_t kDefault>
using U32Or = Arg<&WithDefault<uint32_t, &ConvertUnsignedLong<kEnforceRange>, kDefault>>;
using U64 = Arg<&ConvertUnsignedLongLong<kEnforceRange>>;
using U64Or0 = Arg<&WithDefault<uint64_t, &ConvertUnsignedLongLong<kEnforceRange>, 0>>;
using OptionalU64 = Arg<&ConvertOptional<uint64_t, &ConvertUnsignedLongLong<kEnforceRange>>>;
using F32 = Arg<&ConvertFloat>;
using Buffer = Arg<&ConvertRef<ClassId::kGPUBuffer>>;
using NullableBuffer = Arg<&ConvertNullable<ObjectRef, &ConvertRef<ClassId::kGPUBuffer>>>;
using Label = Arg<&ConvertDOMString>;

}  // namespace
}  // namespace render_pass

const ClassDef& GPURenderPassEncoderClass() {
  using namespace render_pass;  // NOLINT: the class's own bodies
  // Built once, on the first call, and then shared. The converters in each entry must agree in
  // number, order and type with the body's parameters after the pass. `setBindGroup` lists only
  // the index and the group, because its body reads the offsets from the call; `setImmediates`
  // passes its data through as a plain script value for `ReadImmediateData`. The `FastMethod`
  // bodies take no script arguments and get the `BindingState` in place of a `Call`.
  static const ClassDef kDef{
      ClassId::kGPURenderPassEncoder,
      {LabelGetter<GPURenderPassEncoder>(), LabelSetter(),
       Method<&SetViewport, F32, F32, F32, F32, F32, F32>("setViewport", {.required = 6}),
       Method<&SetScissorRect, U32, U32, U32, U32>("setScissorRect", {.required = 4}),
       Method<&SetBlendConstant, Arg<&ConvertGPUColor>>("setBlendConstant", {.required = 1}),
       Method<&SetStencilReference, U32>("setStencilReference", {.required = 1}),
       Method<&BeginOcclusionQuery, U32>("beginOcclusionQuery", {.required = 1}),
       FastMethod<&EndOcclusionQuery>("endOcclusionQuery"),
       Method<&ExecuteBundles,
              Arg<&ConvertSequence<ObjectRef, &ConvertRef<ClassId::kGPURenderBundle>>>>(
           "executeBundles", {.required = 1}),
       FastMethod<&End>("end"),
       Method<&PushDebugGroup, Label>("pushDebugGroup"),
       FastMethod<&PopDebugGroup>("popDebugGroup"),
       Method<&InsertDebugMarker, Label>("insertDebugMarker"),
       Method<&SetBindGroup, U32,
              Arg<&ConvertNullable<ObjectRef, &ConvertRef<ClassId::kGPUBindGroup>>>>(
           "setBindGroup", {.first_argument = 1}),
       Method<&SetPipeline, Arg<&ConvertRef<ClassId::kGPURenderPipeline>>>("setPipeline"),
       Method<&SetIndexBuffer, Buffer, Arg<&ConvertGPUIndexFormat>, U64Or0, OptionalU64>(
           "setIndexBuffer", {.required = 2}),
       Method<&SetVertexBuffer, U32, NullableBuffer, U64Or0, OptionalU64>("setVertexBuffer",
                                                                          {.required = 2}),
       Method<&Draw, U32, U32Or<1>, U32Or<0>, U32Or<0>>("draw", {.required = 1}),
       Method<&DrawIndexed, U32, U32Or<1>, U32Or<0>,
              Arg<&WithDefault<int32_t, &ConvertLong<kEnforceRange>, 0>>, U32Or<0>>(
           "drawIndexed", {.required = 1}),
       Method<&DrawIndirect, Buffer, U64>("drawIndirect", {.required = 2}),
       Method<&DrawIndexedIndirect, Buffer, U64>("drawIndexedIndirect", {.required = 2}),
       Method<&SetImmediates, U32, Arg<&PassValue>, U64Or0, OptionalU64>(
           "setImmediates", {.required = 2, .first_argument = 1})}};
  return kDef;
}

}  // namespace kestrine

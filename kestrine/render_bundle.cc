/*
 * Connects script calls on a render bundle encoder to the WebGPU C API. The class tables at the
 * end convert the arguments and call the bodies above them; a recording body hands a lambda to
 * `RecordBundleCommand`, which runs it on the raw encoder or reports that encoding has ended.
 * Creation fills the record the later calls share: raw encoder, worker, finished flag and
 * remembered state. Finishing sets the flag and gives the bundle that a render pass executes.
 */
#include "kestrine/render_bundle.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrine/bind_group.h"
#include "kestrine/buffer.h"
#include "kestrine/class_table.h"
#include "kestrine/command_encoder_args.h"
#include "kestrine/command_encoder_messages.h"
#include "kestrine/commands_gen.h"
#include "kestrine/device.h"
#include "kestrine/device_entries.h"
#include "kestrine/error_sink_capture.h"
#include "kestrine/pipelines_gen.h"
#include "kestrine/render_bundle_messages.h"
#include "kestrine/render_pipeline.h"
#include "kestrine/webidl_refs.h"
#include "platform/gpu/string_view.h"
#include "webgpu/texture_format.h"

namespace kestrine {
namespace render_bundle {
namespace {

using zplatform::gpu::ToWgpuStringView;

WGPUBuffer BufferOf(ObjectRef ref) { return RecordOf<buffer::GPUBuffer>(ref).raw(); }

// Every method of the bundle encoder returns undefined.
v8::Local<v8::Value> Done(Call& call) { return v8::Undefined(call.isolate()); }

v8::Local<v8::Value> SetPipeline(Call& call, GPURenderBundleEncoder& encoder, ObjectRef pipeline) {
  WGPURenderPipeline raw_pipeline = RecordOf<render_pipeline::GPURenderPipeline>(pipeline).raw();
  // The lambda captures locals and parameters by reference, so it has to run before this body
  // returns; the same holds for the other recording bodies here.
  RecordBundleCommand(encoder, PassCommand::kSetPipeline, [&](WGPURenderBundleEncoder raw) {
    // Tested inside the lambda, so a finished encoder leaves `current_pipeline` as it was. Setting
    // A, A, B, A records three commands: the second A equals the current pipeline, while the last
    // one differs from B.
    if (TakePipeline(encoder, raw_pipeline)) {
      wgpuRenderBundleEncoderSetPipeline(raw, raw_pipeline);
    }
  });
  return Done(call);
}

v8::Local<v8::Value> SetBindGroup(Call& call, GPURenderBundleEncoder& encoder, uint32_t index,
                                  std::optional<ObjectRef> group) {
  // The offsets are not in the method's argument table but are read from the call here. Converting
  // them can run script that finishes the encoder, so the finished test in `RecordBundleCommand`
  // must come after this. Offsets such as `['x']` throw, and nothing is recorded.
  DynamicOffsets offsets;
  if (!ReadDynamicOffsets(call, msg::kSetBindGroupPrefixRenderBundle, offsets)) {
    return Done(call);
  }
  WGPUBindGroup bind_group =
      group ? RecordOf<bind_group::GPUBindGroup>(*group).raw() : nullptr;
  RecordBundleCommand(encoder, PassCommand::kSetBindGroup, [&](WGPURenderBundleEncoder raw) {
    // An empty offset list counts as no offsets. At index 0 the calls G, G with `[256]`, G all
    // record: the offsets empty the slot, so the last call finds nothing to match.
    if (TakeBindGroup(encoder, index, bind_group, !offsets.offsets.empty())) {
      wgpuRenderBundleEncoderSetBindGroup(raw, index, bind_group, offsets.offsets.size(),
                                          offsets.offsets.data());
    }
  });
  return Done(call);
}

v8::Local<v8::Value> SetIndexBuffer(Call& call, GPURenderBundleEncoder& encoder,
                                    ObjectRef buffer, GPUIndexFormat format, uint64_t offset,
                                    std::optional<uint64_t> size) {
  RecordBundleCommand(encoder, PassCommand::kSetIndexBuffer, [&](WGPURenderBundleEncoder raw) {
    // Buffers have no repetition test, so setting the same one twice records two commands. An
    // omitted size reaches `BufferSizeOf` as an empty optional, distinct from a size of 0.
    wgpuRenderBundleEncoderSetIndexBuffer(raw, BufferOf(buffer),
                                          render_pass::IndexFormatOf(format), offset,
                                          render_pass::BufferSizeOf(size));
  });
  return Done(call);
}

v8::Local<v8::Value> SetVertexBuffer(Call& call, GPURenderBundleEncoder& encoder, uint32_t slot,
                                     std::optional<ObjectRef> buffer, uint64_t offset,
                                     std::optional<uint64_t> size) {
  RecordBundleCommand(encoder, PassCommand::kSetVertexBuffer, [&](WGPURenderBundleEncoder raw) {
    wgpuRenderBundleEncoderSetVertexBuffer(raw, slot, buffer ? BufferOf(*buffer) : nullptr,
                                           offset, render_pass::BufferSizeOf(size));
  });
  return Done(call);
}

// The argument table has already filled in what the script left out: `draw(3)` arrives as 3
// vertices, 1 instance, first vertex 0 and first instance 0.
v8::Local<v8::Value> Draw(Call& call, GPURenderBundleEncoder& encoder, uint32_t vertex_count,
                          uint32_t instance_count, uint32_t first_vertex,
                          uint32_t first_instance) {
  RecordBundleCommand(encoder, PassCommand::kDraw, [&](WGPURenderBundleEncoder raw) {
    wgpuRenderBundleEncoderDraw(raw, vertex_count, instance_count, first_vertex, first_instance);
  });
  return Done(call);
}

v8::Local<v8::Value> DrawIndexed(Call& call, GPURenderBundleEncoder& encoder,
                                 uint32_t index_count, uint32_t instance_count,
                                 uint32_t first_index, int32_t base_vertex,
                                 uint32_t first_instance) {
  // Uses the same `kDraw` as `Draw`, so a finished encoder reports both alike. `base_vertex` is
  // signed: `drawIndexed(6, 1, 0, -2)` passes on -2.
  RecordBundleCommand(encoder, PassCommand::kDraw, [&](WGPURenderBundleEncoder raw) {
    wgpuRenderBundleEncoderDrawIndexed(raw, index_count, instance_count, first_index,
                                       base_vertex, first_instance);
  });
  return Done(call);
}

v8::Local<v8::Value> DrawIndirect(Call& call, GPURenderBundleEncoder& encoder, ObjectRef buffer,
                                  uint64_t offset) {
  RecordBundleCommand(encoder, PassCommand::kDrawIndirect, [&](WGPURenderBundleEncoder raw) {
    wgpuRenderBundleEncoderDrawIndirect(raw, BufferOf(buffer), offset);
  });
  return Done(call);
}

v8::Local<v8::Value> DrawIndexedIndirect(Call& call, GPURenderBundleEncoder& encoder,
                                         ObjectRef buffer, uint64_t offset) {
  RecordBundleCommand(encoder, PassCommand::kDrawIndirect, [&](WGPURenderBundleEncoder raw) {
    wgpuRenderBundleEncoderDrawIndexedIndirect(raw, BufferOf(buffer), offset);
  });
  return Done(call);
}

v8::Local<v8::Value> SetImmediates(Call& call, GPURenderBundleEncoder& encoder,
                                   uint32_t range_offset, v8::Local<v8::Value> data,
                                   uint64_t data_offset, std::optional<uint64_t> size) {
  // A span owns nothing, so no script may run between the read and the recording call. The read
  // precedes the finished test, so data that cannot be read fails first, even on a finished
  // encoder.
  std::span<const uint8_t> bytes;
  if (!ReadImmediateData(call, data, data_offset, size, bytes)) return Done(call);
  RecordBundleCommand(encoder, PassCommand::kSetImmediates, [&](WGPURenderBundleEncoder raw) {
    wgpuRenderBundleEncoderSetImmediateData(raw, range_offset, bytes.data(), bytes.size());
  });
  return Done(call);
}

// Debug groups and markers are never recorded in a bundle; only a finished encoder reports them.
void ReportDebugCommand(GPURenderBundleEncoder& encoder, PassCommand command) {
  RecordBundleCommand(encoder, command, [](WGPURenderBundleEncoder) {});
}

// The table converts the label before this body runs, so a value that cannot become a string still
// fails, although the text is then dropped.
v8::Local<v8::Value> PushDebugGroup(Call& call, GPURenderBundleEncoder& encoder,
                                    std::string /*label*/) {
  ReportDebugCommand(encoder, PassCommand::kPushDebugGroup);
  return Done(call);
}

Outcome<void> PopDebugGroup(BindingState& /*state*/, GPURenderBundleEncoder& encoder) {
  ReportDebugCommand(encoder, PassCommand::kPopDebugGroup);
  return {};
}

v8::Local<v8::Value> InsertDebugMarker(Call& call, GPURenderBundleEncoder& encoder,
                                       std::string /*label*/) {
  ReportDebugCommand(encoder, PassCommand::kInsertDebugMarker);
  return Done(call);
}

// The first finish gives the implementation's bundle and reports its error. A later one still
// asks the implementation, for an invalid bundle a pass can be given, but reports the binding's
// own text in place of the implementation's.
std::unique_ptr<GPURenderBundle> Finish(Call& /*call*/, GPURenderBundleEncoder& encoder,
                                        GPURenderBundleDescriptor descriptor) {
  WGPURenderBundleDescriptor desc{};
  // The view borrows `descriptor.label`, so the string is moved into the bundle only after the
  // implementation has been called.
  if (!descriptor.label.empty()) desc.label = ToWgpuStringView(descriptor.label);
  auto bundle = std::make_unique<GPURenderBundle>();
  // Read before the flag is set below; the other way round, even the first finish would count as a
  // repeated one.
  const bool again = IsFinished(encoder);
  encoder.finished = true;
  std::optional<ImplError> error;
  {
    ErrorCapture capture;
    // The implementation validates the recorded commands here: the error for a `draw(3)` without a
    // pipeline appears at this call. The block ends the capture before anything is reported.
    bundle->bundle.reset(wgpuRenderBundleEncoderFinish(encoder.raw(), &desc));
    error = capture.Take();
  }
  if (again) {
    ReportValidationInOrder(*encoder.worker, msg::kBundleEncoderEnded);
  } else {
    ReportInline(*encoder.worker, InlineOp::kRenderBundleFinish, std::move(error));
  }
  bundle->label = std::move(descriptor.label);
  bundle->instance = encoder.instance;
  return bundle;
}

std::unique_ptr<GPURenderBundleEncoder> CreateRenderBundleEncoder(
    Call& /*call*/, device::GPUDevice& device, GPURenderBundleEncoderDescriptor descriptor) {
  // `desc.colorFormats` points into this vector, so it must live until the creation call. Null
  // entries are accepted, as in `[null, 'rgba8unorm']`.
  std::vector<WGPUTextureFormat> colors =
      zwebgpu::CollectOptionalColorFormats(descriptor.colorFormats);
  WGPURenderBundleEncoderDescriptor desc{};
  if (!descriptor.label.empty()) desc.label = ToWgpuStringView(descriptor.label);
  desc.colorFormatCount = colors.size();
  desc.colorFormats = colors.empty() ? nullptr : colors.data();
  desc.sampleCount = descriptor.sampleCount;
  // Without a depth-stencil format the read-only flags stay zero, even if the script set them.
  if (descriptor.depthStencilFormat) {
    desc.depthStencilFormat = zwebgpu::TextureFormatToCore(*descriptor.depthStencilFormat);
    desc.depthReadOnly = descriptor.depthReadOnly;
    desc.stencilReadOnly = descriptor.stencilReadOnly;
  }
  auto encoder = std::make_unique<GPURenderBundleEncoder>();
  std::optional<ImplError> error;
  {
    // A descriptor the implementation refuses, such as one with `sampleCount: 3`, does not throw:
    // the error is captured here, reported below, and the script still gets an encoder object.
    ErrorCapture capture;
    encoder->encoder.reset(wgpuDeviceCreateRenderBundleEncoder(device.raw(), &desc));
    error = capture.Take();
  }
  ReportInline(*device.worker, InlineOp::kCreateRenderBundleEncoder, std::move(error));
  encoder->label = std::move(descriptor.label);
  encoder->instance = device.instance;
  // Must be set before the encoder is returned, because `RecordBundleCommand` and `Finish`
  // dereference it without a null test.
  encoder->worker = device.worker;
  return encoder;
}

using U32 = Arg<&ConvertUnsignedLong<kEnforceRange>>;
// The default stands in for an omitted argument. The range is enforced, so 4294967296 is refused
// and not wrapped to 0.
template <uint32_t kDefault>
using U32Or = Arg<&WithDefault<uint32_t, &ConvertUnsignedLong<kEnforceRange>, kDefault>>;
using U64 = Arg<&ConvertUnsignedLongLong<kEnforceRange>>;
using U64Or0 = Arg<&WithDefault<uint64_t, &ConvertUnsignedLongLong<kEnforceRange>, 0>>;
using OptionalU64 = Arg<&ConvertOptional<uint64_t, &ConvertUnsignedLongLong<kEnforceRange>>>;
using Buffer = Arg<&ConvertRef<ClassId::kGPUBuffer>>;
using NullableBuffer = Arg<&ConvertNullable<ObjectRef, &ConvertRef<ClassId::kGPUBuffer>>>;
using Label = Arg<&ConvertDOMString>;

}  // namespace
}  // namespace render_bundle

const ClassDef& GPURenderBundleEncoderClass() {
  using namespace render_bundle;  // NOLINT: the class's own bodies
  // Each template argument list must match, in order, the parameters its body takes after the
  // encoder. `required` is the number of arguments that must be present: `drawIndirect(buffer)`
  // fails with 2 required and 1 present. `finish` sets no number, so its descriptor may be left
  // out.
  static const ClassDef kDef{
      ClassId::kGPURenderBundleEncoder,
      {LabelGetter<GPURenderBundleEncoder>(), LabelSetter(),
       Method<&Finish, Arg<&ConvertGPURenderBundleDescriptor>>("finish"),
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

const ClassDef& GPURenderBundleClass() {
  static const ClassDef kDef{ClassId::kGPURenderBundle,
                             {LabelGetter<render_bundle::GPURenderBundle>(), LabelSetter()}};
  return kDef;
}

// An explicit `undefined` counts as the one required argument; it fails later, in the descriptor's
// conversion, because `colorFormats` is missing.
EntryDef CreateRenderBundleEncoderEntry() {
  return Method<&render_bundle::CreateRenderBundleEncoder,
                Arg<&ConvertGPURenderBundleEncoderDescriptor>>("createRenderBundleEncoder",
                                                               {.required = 1});
}

}  // namespace kestrine

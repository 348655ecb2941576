/*
 * Gives script the methods of a compute pass encoder. For most calls the class table at the end
 * converts the arguments, the body takes raw handles, strings or bytes from them, and
 * RecordComputeCommand gets a lambda that makes the library call. That helper tests whether the
 * pass is closed, so these bodies do not test it themselves. The end method goes another way and
 * reads the encoder's and the pass's flags directly.
 */
#include "kestrine/compute_pass.h"

#include <optional>
#include <string>
#include <utility>

#include "kestrine/bind_group.h"
#include "kestrine/buffer.h"
#include "kestrine/class_table.h"
#include "kestrine/command_encoder_args.h"
#include "kestrine/command_encoder_messages.h"
#include "kestrine/compute_pipeline.h"
#include "kestrine/webidl_refs.h"
#include "platform/gpu/string_view.h"

namespace kestrine {
namespace compute_pass {
namespace {

using zplatform::gpu::ToWgpuStringView;

void SetPipeline(Call& /*call*/, GPUComputePassEncoder& pass, ObjectRef pipeline) {
  // The handle is read before the closed test, so this lookup also happens for a pass that has
  // ended. The lambda captures locals by reference and therefore has to run before this function
  // returns.
  WGPUComputePipeline raw_pipeline =
      RecordOf<compute_pipeline::GPUComputePipeline>(pipeline).raw();
  RecordComputeCommand(pass, PassCommand::kSetPipeline, [&](WGPUComputePassEncoder raw) {
    wgpuComputePassEncoderSetPipeline(raw, raw_pipeline);
  });
}

// The table fills in a missing y or z with 1, so dispatchWorkgroups(8) arrives here as 8, 1, 1.
void DispatchWorkgroups(Call& /*call*/, GPUComputePassEncoder& pass, uint32_t x, uint32_t y,
                        uint32_t z) {
  RecordComputeCommand(pass, PassCommand::kDispatch, [&](WGPUComputePassEncoder raw) {
    wgpuComputePassEncoderDispatchWorkgroups(raw, x, y, z);
  });
}

void DispatchWorkgroupsIndirect(Call& /*call*/, GPUComputePassEncoder& pass, ObjectRef buffer,
                                uint64_t offset) {
  // The offset goes to the library as converted; no alignment or bounds test is made here.
  RecordComputeCommand(pass, PassCommand::kDispatchIndirect, [&](WGPUComputePassEncoder raw) {
    wgpuComputePassEncoderDispatchWorkgroupsIndirect(
        raw, RecordOf<buffer::GPUBuffer>(buffer).raw(), offset);
  });
}

// A finished encoder drains first. Only the first end of a pass that records reaches the
// implementation; every other end reports why it cannot.
Outcome<void> End(BindingState& /*state*/, GPUComputePassEncoder& pass) {
  if (pass.encoder->finished) pass.worker->Drain();
  if (pass.ended) {
    ReportValidationInOrder(*pass.worker, msg::kEncodingEnded);
    return {};
  }
  // Only `ended` was tested above, so a pass whose begin was refused also gets here, and
  // EndPassOnce has to cope with it.
  EndPassOnce(pass, &wgpuComputePassEncoderEnd);
  return {};
}

// The label is taken by value because the string view given to the library does not own its
// characters; the string must outlive the call.
void PushDebugGroup(Call& /*call*/, GPUComputePassEncoder& pass, std::string label) {
  RecordComputeCommand(pass, PassCommand::kPushDebugGroup, [&](WGPUComputePassEncoder raw) {
    wgpuComputePassEncoderPushDebugGroup(raw, ToWgpuStringView(label));
  });
}

// Open groups are not counted here: a pop without a push is forwarded like any other. The result
// is the same empty outcome whether the pass was open or closed.
Outcome<void> PopDebugGroup(BindingState& /*state*/, GPUComputePassEncoder& pass) {
  RecordComputeCommand(pass, PassCommand::kPopDebugGroup, [&](WGPUComputePassEncoder raw) {
    wgpuComputePassEncoderPopDebugGroup(raw);
  });
  return {};
}

void InsertDebugMarker(Call& /*call*/, GPUComputePassEncoder& pass, std::string label) {
  RecordComputeCommand(pass, PassCommand::kInsertDebugMarker, [&](WGPUComputePassEncoder raw) {
    wgpuComputePassEncoderInsertDebugMarker(raw, ToWgpuStringView(label));
  });
}

// Every conversion (script may run in it) finishes before the pass is looked at.
v8::Local<v8::Value> SetBindGroup(Call& call, GPUComputePassEncoder& pass, uint32_t index,
                                  std::optional<ObjectRef> group) {
  v8::Local<v8::Value> undefined = v8::Undefined(call.isolate());
  DynamicOffsets offsets;
  // The table converts only the index and the group; the dynamic offsets are read from the call
  // itself. If that fails, nothing is recorded.
  if (!ReadDynamicOffsets(call, msg::kSetBindGroupPrefixComputePass, offsets)) return undefined;
  // A null group becomes a null handle and is still recorded, together with any offsets.
  WGPUBindGroup bind_group =
      group ? RecordOf<bind_group::GPUBindGroup>(*group).raw() : nullptr;
  RecordComputeCommand(pass, PassCommand::kSetBindGroup, [&](WGPUComputePassEncoder raw) {
    wgpuComputePassEncoderSetBindGroup(raw, index, bind_group, offsets.offsets.size(),
                                       offsets.offsets.data());
  });
  return undefined;
}

// The data arrives unconverted and ReadImmediateData applies the data offset and size to it. An
// absent size stays distinct from 0.
v8::Local<v8::Value> SetImmediates(Call& call, GPUComputePassEncoder& pass,
                                   uint32_t range_offset, v8::Local<v8::Value> data,
                                   uint64_t data_offset, std::optional<uint64_t> size) {
  v8::Local<v8::Value> undefined = v8::Undefined(call.isolate());
  std::span<const uint8_t> bytes;
  if (!ReadImmediateData(call, data, data_offset, size, bytes)) return undefined;
  // The span does not own its bytes, so nothing that can run script or release their storage may
  // be put between the read and this call.
  RecordComputeCommand(pass, PassCommand::kSetImmediates, [&](WGPUComputePassEncoder raw) {
    wgpuComputePassEncoderSetImmediateData(raw, range_offset, bytes.data(), bytes.size());
  });
  return undefined;
}

using U32 = Arg<&ConvertUnsignedLong<kEnforceRange>>;
using U32Or1 = Arg<&WithDefault<uint32_t, &ConvertUnsignedLong<kEnforceRange>, 1>>;
using U64Or0 = Arg<&WithDefault<uint64_t, &ConvertUnsignedLongLong<kEnforceRange>, 0>>;
using OptionalU64 = Arg<&ConvertOptional<uint64_t, &ConvertUnsignedLongLong<kEnforceRange>>>;
using Label = Arg<&ConvertDOMString>;

}  // namespace
}  // namespace compute_pass

const ClassDef& GPUComputePassEncoderClass() {
  using namespace compute_pass;  // NOLINT: the class's own bodies
  // Built on the first call and kept for the life of the program. The converters of each entry
  // must stand in the order of the body's parameters.
  static const ClassDef kDef{
      ClassId::kGPUComputePassEncoder,
      {LabelGetter<GPUComputePassEncoder>(), LabelSetter(),
       Method<&SetPipeline, Arg<&ConvertRef<ClassId::kGPUComputePipeline>>>("setPipeline"),
       Method<&DispatchWorkgroups, U32, U32Or1, U32Or1>("dispatchWorkgroups"),
       Method<&DispatchWorkgroupsIndirect, Arg<&ConvertRef<ClassId::kGPUBuffer>>,
              Arg<&ConvertUnsignedLongLong<kEnforceRange>>>("dispatchWorkgroupsIndirect"),
       FastMethod<&End>("end"),
       Method<&PushDebugGroup, Label>("pushDebugGroup"),
       FastMethod<&PopDebugGroup>("popDebugGroup"),
       Method<&InsertDebugMarker, Label>("insertDebugMarker"),
       Method<&SetBindGroup, U32,
              Arg<&ConvertNullable<ObjectRef, &ConvertRef<ClassId::kGPUBindGroup>>>>(
           "setBindGroup", {.first_argument = 1}),
       Method<&SetImmediates, U32, Arg<&PassValue>, U64Or0, OptionalU64>(
           "setImmediates", {.required = 2, .first_argument = 1})}};
  return kDef;
}

}  // namespace kestrine

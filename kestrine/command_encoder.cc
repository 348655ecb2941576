/*
 * Implements the script-facing encoder. The class table converts the arguments, and the copy,
 * clear, resolve and debug commands go through RecordEncoderCommand, which settles the encoder's
 * state, makes sure it has a handle and reports errors in order. Finish moves that handle to the
 * device worker and returns a record whose cell is filled there, so a later command drains the
 * worker first and then runs on a replacement encoder. Passes and acceleration-structure builds
 * use their own functions, guarded by the same shared state flags. The texts for refused encoder
 * and pass commands are chosen here too.
 */
#include "kestrine/command_encoder.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrine/buffer.h"
#include "kestrine/class_table.h"
#include "kestrine/command_buffer.h"
#include "kestrine/command_encoder_args.h"
#include "kestrine/command_encoder_messages.h"
#include "kestrine/commands_gen.h"
#include "kestrine/compute_pass.h"
#include "kestrine/device.h"
#include "kestrine/device_entries.h"
#include "kestrine/error_sink_capture.h"
#include "kestrine/query_set.h"
#include "kestrine/ray_tracing_backend.h"
#include "kestrine/release.h"
#include "kestrine/render_pass.h"
#include "kestrine/render_pass_begin.h"
#include "kestrine/texture.h"
#include "kestrine/webidl_refs.h"
#include "kestrine/worker_handles.h"
#include "kestrine/worker_jobs.h"
#include "platform/gpu/string_view.h"

namespace kestrine {

std::string_view EncoderStateErrorText(EncoderStateError error) {
  switch (error) {
    case EncoderStateError::kInvalid:
      return msg::kEncoderInvalid;
    case EncoderStateError::kEnded:
      return msg::kEncodingEnded;
    case EncoderStateError::kLocked:
      return msg::kEncoderLocked;
    case EncoderStateError::kUnlocked:
      return msg::kEncoderUnlocked;
    case EncoderStateError::kSubmitted:
      return msg::kCommandBufferSubmitted;
  }
  // Reached only by a value outside the enumerators. The switch has no default label, so a
  // compiler can warn when a new enumerator lacks a case.
  return msg::kEncoderInvalid;
}

// Several script methods can share one scope, as draw and drawIndexed do, so a new method needs a
// new enumerator only when its refusal must name another scope. The final return serves only
// values outside the enumerators.
std::string_view PassCommandScope(PassCommand command) {
  switch (command) {
    case PassCommand::kSetViewport:
      return msg::kScopeSetViewport;
    case PassCommand::kSetScissorRect:
      return msg::kScopeSetScissorRect;
    case PassCommand::kSetBlendConstant:
      return msg::kScopeSetBlendConstant;
    case PassCommand::kSetStencilReference:
      return msg::kScopeSetStencilReference;
    case PassCommand::kBeginOcclusionQuery:
      return msg::kScopeBeginOcclusionQuery;
    case PassCommand::kEndOcclusionQuery:
      return msg::kScopeEndOcclusionQuery;
    case PassCommand::kExecuteBundles:
      return msg::kScopeExecuteBundle;
    case PassCommand::kPushDebugGroup:
      return msg::kScopePushDebugGroup;
    case PassCommand::kPopDebugGroup:
      return msg::kScopePopDebugGroup;
    case PassCommand::kInsertDebugMarker:
      return msg::kScopeInsertDebugMarker;
    case PassCommand::kSetBindGroup:
      return msg::kScopeSetBindGroup;
    case PassCommand::kSetPipeline:
      return msg::kScopeSetPipeline;
    case PassCommand::kSetIndexBuffer:
      return msg::kScopeSetIndexBuffer;
    case PassCommand::kSetVertexBuffer:
      return msg::kScopeSetVertexBuffer;
    case PassCommand::kSetImmediates:
      return msg::kScopeSetImmediates;
    case PassCommand::kDraw:
      return msg::kScopeDraw;
    case PassCommand::kDrawIndirect:
      return msg::kScopeDrawIndirect;
    case PassCommand::kDispatch:
      return msg::kScopeDispatch;
    case PassCommand::kDispatchIndirect:
      return msg::kScopeDispatchIndirect;
  }
  return msg::kScopeDraw;
}

void ReportValidationInOrder(DeviceWorker& worker, std::string_view text) {
  // The text is copied into the error, so the caller's view need not outlive this call.
  worker.ReportInOrder(GPUError::Validation(std::string(text)));
}

void ReportEncodingEnded(DeviceWorker& worker, PassCommand command) {
  ReportValidationInOrder(worker, msg::PassStateError(PassCommandScope(command),
                                                      msg::kEncodingEnded));
}

namespace command_encoder {

GPUCommandEncoder::~GPUCommandEncoder() {
  // The handle is empty after Finish has taken it, and then there is nothing to drop. If a later
  // call has put a replacement in the record, that one is released here in the same way.
  if (worker && handle) DropCommandEncoder(*worker, std::move(handle));
}

// Finished is tested before locked, so an encoder that is both is drained and not marked invalid.
// Marking it invalid does not stop the command: it still goes on to the implementation, and the
// flag makes BeginRefusal turn down passes and builds even after the lock is gone.
void PrepareEncoderCommand(GPUCommandEncoder& encoder) {
  if (encoder.state->finished) {
    encoder.worker->Drain();
  } else if (encoder.state->locked) {
    encoder.state->invalid = true;
  }
}

// The caller must have drained the worker if the encoder is finished. On an unfinished encoder
// this simply returns the handle it still holds, which lets RecordEncoderCommand call it without a
// check of its own.
WGPUCommandEncoder FinishedEncoder(GPUCommandEncoder& encoder) {
  if (encoder.handle) return encoder.raw();
  // Only a finished encoder is ever without its handle, and every state the implementation
  // keeps of it is behind its finish: a new encoder finished once reports the same errors.
  // Nothing that making it raises is the script's.
  WGPUCommandEncoderDescriptor desc{};
  if (!encoder.label.empty()) desc.label = zplatform::gpu::ToWgpuStringView(encoder.label);
  // The capture has to cover both the creation and the finish below. An error from either would
  // otherwise reach the script as if one of its own calls had caused it.
  ErrorCapture capture;
  encoder.handle.reset(wgpuDeviceCreateCommandEncoder(encoder.device.get(), &desc));
  // Only the encoder's finished state is wanted, so the command buffer is released when this
  // function returns.
  zplatform::gpu::CommandBufferHandle discarded(wgpuCommandEncoderFinish(encoder.raw(), nullptr));
  (void)capture.Take();
  return encoder.raw();
}

namespace {

using zplatform::gpu::ToWgpuStringView;

// A command of the encoder itself: prepared, then recorded inside a capture; what the
// implementation raises at once is delivered in order.
template <typename F>
void RecordEncoderCommand(GPUCommandEncoder& encoder, F&& call) {
  // The order matters: the drain lets a posted finish run first, then FinishedEncoder refills an
  // empty handle, and only then does the callback read encoder.raw(). Reading raw() before this
  // point could give an empty handle. The callbacks capture their caller's locals by reference, so
  // they must run before the caller returns.
  PrepareEncoderCommand(encoder);
  FinishedEncoder(encoder);
  CallAndReportInOrder(*encoder.worker, std::forward<F>(call));
}

WGPUBuffer BufferOf(ObjectRef ref) { return RecordOf<buffer::GPUBuffer>(ref).raw(); }

WGPUTexelCopyBufferInfo BufferCopy(const GPUTexelCopyBufferInfo& info) {
  WGPUTexelCopyBufferInfo copy{};
  copy.buffer = BufferOf(info.buffer);
  copy.layout = TexelCopyLayoutOf(info.offset, info.bytesPerRow, info.rowsPerImage);
  return copy;
}

// ---- Bodies ------------------------------------------------------------------------------

std::unique_ptr<render_pass::GPURenderPassEncoder> BeginRenderPassBody(
    Call& /*call*/, GPUCommandEncoder& encoder, GPURenderPassDescriptor descriptor) {
  // The pass code checks the encoder's state, so nothing is prepared here. Going through
  // PrepareEncoderCommand would drain or invalidate the encoder before that check.
  return BeginRenderPass(encoder, std::move(descriptor));
}

std::unique_ptr<compute_pass::GPUComputePassEncoder> BeginComputePassBody(
    Call& /*call*/, GPUCommandEncoder& encoder, GPUComputePassDescriptor descriptor) {
  return BeginComputePass(encoder, std::move(descriptor));
}

// The two forms (source, destination, size) and (source, sourceOffset, destination,
// destinationOffset, size), told apart by the fourth argument; the rest is converted here with
// the method's own prefix, after the drain of a finished encoder.
void CopyBufferToBuffer(Call& call, GPUCommandEncoder& encoder, ObjectRef source) {
  // This drain comes before the conversions so that a conversion error follows the errors of the
  // finish. Converting a number can run script, so RecordEncoderCommand tests the finished flag
  // again afterwards and drains if a conversion led to a finish.
  if (encoder.state->finished) encoder.worker->Drain();
  const v8::FunctionCallbackInfo<v8::Value>& info = call.info();
  const Prefix prefix = msg::kCopyBufferToBufferPrefix;
  // These contexts are built once, on the first call, and reused by later ones.
  static const ErrorContext kSourceOffset = ErrorContext::Text(msg::kContextSourceOffset);
  static const ErrorContext kDestination = ErrorContext::Text(msg::kContextDestination);
  static const ErrorContext kDestinationOffset =
      ErrorContext::Text(msg::kContextDestinationOffset);
  static const ErrorContext kSize = ErrorContext::Text(msg::kContextSize);
  uint64_t source_offset = 0;
  uint64_t destination_offset = 0;
  ObjectRef destination = nullptr;
  std::optional<uint64_t> size;
  // The lambda returns void, so each failed conversion can throw and leave in a single return
  // statement.
  auto fail = [&](ConversionErrorPtr& error) { glue::ThrowConversionError(call, *error); };
  using OptionalSize =
      decltype(&ConvertOptional<uint64_t, &ConvertUnsignedLongLong<kEnforceRange>>);
  const OptionalSize convert_size =
      &ConvertOptional<uint64_t, &ConvertUnsignedLongLong<kEnforceRange>>;
  // An argument that was not passed reads as undefined. So (a, b) and (a, b, 64) take this branch,
  // while (a, 0, b, 0) and (a, 0, b, 0, 64) take the other.
  if (info[3]->IsUndefined()) {
    auto dst = ConvertRef<ClassId::kGPUBuffer>(call.scope(), info[1], prefix, kDestination);
    if (!dst.ok()) return fail(dst.error());
    auto sz = convert_size(call.scope(), info[2], prefix, kSize);
    if (!sz.ok()) return fail(sz.error());
    destination = dst.value();
    size = sz.value();
  } else {
    // Arguments are converted from left to right and the first failure ends the call, so the error
    // names the first bad argument. The results are stored only once all four have converted.
    auto src_offset =
        ConvertUnsignedLongLong<kEnforceRange>(call.scope(), info[1], prefix, kSourceOffset);
    if (!src_offset.ok()) return fail(src_offset.error());
    auto dst = ConvertRef<ClassId::kGPUBuffer>(call.scope(), info[2], prefix, kDestination);
    if (!dst.ok()) return fail(dst.error());
    auto dst_offset = ConvertUnsignedLongLong<kEnforceRange>(call.scope(), info[3], prefix,
                                                             kDestinationOffset);
    if (!dst_offset.ok()) return fail(dst_offset.error());
    auto sz = convert_size(call.scope(), info[4], prefix, kSize);
    if (!sz.ok()) return fail(sz.error());
    source_offset = src_offset.value();
    destination = dst.value();
    destination_offset = dst_offset.value();
    size = sz.value();
  }
  // Without a size the copy runs to the end of the source; this build's library takes no
  // whole-size marker for copies, so the size is given.
  const uint64_t source_size = RecordOf<buffer::GPUBuffer>(source).size;
  // A source of 256 bytes with offset 64 and no size copies 192 bytes. With offset 300 the
  // subtraction would wrap to a huge unsigned value, so the size becomes 0 and the offset is still
  // passed on for the implementation to judge. A size given by the script goes through unchanged.
  const uint64_t copy_size =
      size.value_or(source_offset <= source_size ? source_size - source_offset : 0);
  RecordEncoderCommand(encoder, [&] {
    wgpuCommandEncoderCopyBufferToBuffer(encoder.raw(), BufferOf(source), source_offset,
                                         BufferOf(destination), destination_offset, copy_size);
  });
}

v8::Local<v8::Value> CopyBufferToBufferBody(Call& call, GPUCommandEncoder& encoder,
                                            ObjectRef source) {
  // A failed conversion also returns to this point. Its error has been thrown by then, so the
  // undefined below matters only when the call succeeded.
  CopyBufferToBuffer(call, encoder, source);
  return v8::Undefined(call.isolate());
}

void CopyBufferToTexture(Call& /*call*/, GPUCommandEncoder& encoder,
                         GPUTexelCopyBufferInfo source, GPUTexelCopyTextureInfo destination,
                         GPUExtent3D size) {
  // The native structs are built inside the callback, so anything raised while the texture is
  // resolved is captured and delivered together with the errors of the copy itself. They are
  // locals, because the implementation reads them only during the call.
  RecordEncoderCommand(encoder, [&] {
    WGPUTexelCopyBufferInfo from = BufferCopy(source);
    WGPUTexelCopyTextureInfo to = TexelCopyTextureOf(destination);
    WGPUExtent3D extent = ExtentOf(size);
    wgpuCommandEncoderCopyBufferToTexture(encoder.raw(), &from, &to, &extent);
  });
}

void CopyTextureToBuffer(Call& /*call*/, GPUCommandEncoder& encoder,
                         GPUTexelCopyTextureInfo source, GPUTexelCopyBufferInfo destination,
                         GPUExtent3D size) {
  RecordEncoderCommand(encoder, [&] {
    WGPUTexelCopyTextureInfo from = TexelCopyTextureOf(source);
    WGPUTexelCopyBufferInfo to = BufferCopy(destination);
    WGPUExtent3D extent = ExtentOf(size);
    wgpuCommandEncoderCopyTextureToBuffer(encoder.raw(), &from, &to, &extent);
  });
}

void CopyTextureToTexture(Call& /*call*/, GPUCommandEncoder& encoder,
                          GPUTexelCopyTextureInfo source, GPUTexelCopyTextureInfo destination,
                          GPUExtent3D size) {
  RecordEncoderCommand(encoder, [&] {
    WGPUTexelCopyTextureInfo from = TexelCopyTextureOf(source);
    WGPUTexelCopyTextureInfo to = TexelCopyTextureOf(destination);
    WGPUExtent3D extent = ExtentOf(size);
    wgpuCommandEncoderCopyTextureToTexture(encoder.raw(), &from, &to, &extent);
  });
}

void ClearBuffer(Call& /*call*/, GPUCommandEncoder& encoder, ObjectRef buffer, uint64_t offset,
                 std::optional<uint64_t> size) {
  RecordEncoderCommand(encoder, [&] {
    // Unlike a copy between buffers, a clear accepts the whole-size marker, so a missing size is
    // passed on as such and the buffer's size is not needed here.
    wgpuCommandEncoderClearBuffer(encoder.raw(), BufferOf(buffer), offset,
                                  size.value_or(WGPU_WHOLE_SIZE));
  });
}

void ResolveQuerySet(Call& /*call*/, GPUCommandEncoder& encoder, ObjectRef query_set,
                     uint32_t first_query, uint32_t query_count, ObjectRef destination,
                     uint64_t destination_offset) {
  // The conversions have only made sure that the numbers fit their integer types. Whether the
  // queries exist and the results fit in the destination is left to the implementation.
  RecordEncoderCommand(encoder, [&] {
    wgpuCommandEncoderResolveQuerySet(encoder.raw(),
                                      RecordOf<query_set::GPUQuerySet>(query_set).raw(),
                                      first_query, query_count, BufferOf(destination),
                                      destination_offset);
  });
}

// The label is taken by value, so the string view made from it stays valid while the callback
// runs.
void PushDebugGroup(Call& /*call*/, GPUCommandEncoder& encoder, std::string label) {
  RecordEncoderCommand(encoder, [&] {
    wgpuCommandEncoderPushDebugGroup(encoder.raw(), ToWgpuStringView(label));
  });
}

// The outcome returned is always a success. A pop without a matching push is an error of the
// implementation, which RecordEncoderCommand reports, and not an exception for the script.
Outcome<void> PopDebugGroup(BindingState& /*state*/, GPUCommandEncoder& encoder) {
  RecordEncoderCommand(encoder, [&] { wgpuCommandEncoderPopDebugGroup(encoder.raw()); });
  return {};
}

void InsertDebugMarker(Call& /*call*/, GPUCommandEncoder& encoder, std::string label) {
  RecordEncoderCommand(encoder, [&] {
    wgpuCommandEncoderInsertDebugMarker(encoder.raw(), ToWgpuStringView(label));
  });
}

// The encoder's own state decides first; a build it allows goes to the acceleration-structure
// back end, which reports its refusal itself.
void BuildAccelerationStructuresBody(Call& call, GPUCommandEncoder& encoder,
                                     std::vector<GPUBlasBuildEntry> blas,
                                     std::vector<ObjectRef> tlas) {
  if (encoder.state->finished) encoder.worker->Drain();
  // A finished encoder always gives the ended text here, because BeginRefusal tests that flag
  // first. Only the locked case changes state; the ended and invalid cases just report and leave.
  if (std::optional<EncoderStateError> refusal = BeginRefusal(*encoder.state)) {
    if (refusal == EncoderStateError::kLocked) {
      // The implementation never sees this use, so it is told that its encoder is invalid too:
      // its finish then fails as the binding's state says it must.
      encoder.state->invalid = true;
      const std::string_view text = EncoderStateErrorText(*refusal);
      // A locked refusal means the encoder is not finished, so raw() is still the original encoder
      // and not a replacement.
      CallAndReportInOrder(*encoder.worker, [&] {
        wgpuCommandEncoderInjectValidationError(encoder.raw(), ToWgpuStringView(text));
      });
    }
    ReportValidationInOrder(*encoder.worker, EncoderStateErrorText(*refusal));
    return;
  }
  // Past the refusal check the encoder is neither finished, locked nor invalid, so its own handle
  // is present and no replacement is needed.
  BuildAccelerationStructures(call.runtime(), *encoder.worker, encoder.raw(), std::move(blas),
                              std::move(tlas));
}

// Returns without waiting for the device thread, so the new record's cell may still be unfilled
// when the script receives it. The locked and invalid flags are not tested here; a finish in those
// states is posted like any other and the implementation decides the result.
std::unique_ptr<command_buffer::GPUCommandBuffer> Finish(Call& /*call*/,
                                                         GPUCommandEncoder& encoder,
                                                         GPUCommandBufferDescriptor descriptor) {
  // A repeated finish finds the handle already taken. Once the first finish has run, a replacement
  // that is itself finished is put in its place, so the job posted below makes the implementation
  // report the repeated finish in its own words.
  if (encoder.state->finished) {
    encoder.worker->Drain();
    FinishedEncoder(encoder);
  }
  // Set before the job is posted, so that every later call on the script thread knows it has to
  // drain.
  encoder.state->finished = true;
  std::optional<std::string> label;
  // The label is copied because the job and the new record each need one; the record takes the
  // original further down. An empty label stays absent for the job.
  if (!descriptor.label.empty()) label = descriptor.label;
  auto cell = MakePooledShared<CommandBufferCell>();
  // The origin has its own device reference and its own copy of the encoder's label, so it stays
  // usable after the encoder record is gone.
  CommandBufferOrigin origin{NewRef(encoder.device.get()), encoder.label, std::nullopt};
  // Moving the handle out leaves the record without one, which is the condition FinishedEncoder
  // tests. The cell is not moved yet, because the command buffer record has to share it with the
  // job.
  PostEncoderFinish(*encoder.worker, std::move(encoder.handle), std::move(label), cell,
                    std::move(origin));
  auto buffer = std::make_unique<command_buffer::GPUCommandBuffer>();
  buffer->label = std::move(descriptor.label);
  buffer->instance = encoder.instance;
  buffer->worker = encoder.worker;
  buffer->cell = std::move(cell);
  return buffer;
}

std::unique_ptr<GPUCommandEncoder> CreateCommandEncoder(
    Call& /*call*/, device::GPUDevice& device,
    std::optional<GPUCommandEncoderDescriptor> descriptor) {
  auto encoder = std::make_unique<GPUCommandEncoder>();
  // Without a descriptor the label stays empty, and an empty label given by the script is treated
  // the same way: no label reaches the implementation.
  if (descriptor) encoder->label = std::move(descriptor->label);
  WGPUCommandEncoderDescriptor desc{};
  if (!encoder->label.empty()) desc.label = ToWgpuStringView(encoder->label);
  std::optional<ImplError> error;
  {
    // The inner block ends the capture before the error is reported below. The report call is made
    // with or without an error, and the encoder record is returned in both cases.
    ErrorCapture capture;
    encoder->handle.reset(wgpuDeviceCreateCommandEncoder(device.raw(), &desc));
    error = capture.Take();
  }
  ReportInline(*device.worker, InlineOp::kCreateCommandEncoder, std::move(error));
  encoder->instance = device.instance;
  // The destructor needs this worker to release the handle, and the device reference set next lets
  // FinishedEncoder create a replacement later.
  encoder->worker = device.worker;
  encoder->device = NewRef(device.raw());
  return encoder;
}

using Buffer = Arg<&ConvertRef<ClassId::kGPUBuffer>>;
using Size64 = Arg<&ConvertUnsignedLongLong<kEnforceRange>>;
using Index32 = Arg<&ConvertUnsignedLong<kEnforceRange>>;
using Label = Arg<&ConvertDOMString>;
using TextureCopyArg = Arg<&ConvertGPUTexelCopyTextureInfo>;
using BufferCopyArg = Arg<&ConvertGPUTexelCopyBufferInfo>;
using ExtentArg = Arg<&ConvertGPUExtent3D>;

}  // namespace
}  // namespace command_encoder

const ClassDef& GPUCommandEncoderClass() {
  using namespace command_encoder;  // NOLINT: the class's own bodies
  // Built once, on the first call. The converters of a method must follow the order of its body's
  // parameters after the encoder. The entry for copyBufferToBuffer lists only the source, because
  // what the second argument must be depends on the form, which the body works out.
  static const ClassDef kDef{
      ClassId::kGPUCommandEncoder,
      {LabelGetter<GPUCommandEncoder>(), LabelSetter(),
       Method<&BeginRenderPassBody, Arg<&ConvertGPURenderPassDescriptor>>("beginRenderPass",
                                                                            {.required = 1}),
       Method<&BeginComputePassBody, Arg<&ConvertGPUComputePassDescriptor>>("beginComputePass"),
       Method<&CopyBufferToBufferBody, Arg<&ConvertRef<ClassId::kGPUBuffer>, 1>>(
           "copyBufferToBuffer", {.required = 2}),
       Method<&CopyBufferToTexture, BufferCopyArg, TextureCopyArg, ExtentArg>(
           "copyBufferToTexture", {.required = 3}),
       Method<&CopyTextureToBuffer, TextureCopyArg, BufferCopyArg, ExtentArg>(
           "copyTextureToBuffer", {.required = 3}),
       Method<&CopyTextureToTexture, TextureCopyArg, TextureCopyArg, ExtentArg>(
           "copyTextureToTexture", {.required = 3}),
       Method<&ClearBuffer, Buffer,
              Arg<&WithDefault<uint64_t, &ConvertUnsignedLongLong<kEnforceRange>, 0>>,
              Arg<&ConvertOptional<uint64_t, &ConvertUnsignedLongLong<kEnforceRange>>>>(
           "clearBuffer", {.required = 1}),
       Method<&ResolveQuerySet, Arg<&ConvertRef<ClassId::kGPUQuerySet>>, Index32, Index32,
              Buffer, Size64>("resolveQuerySet", {.required = 5}),
       Method<&BuildAccelerationStructuresBody, Arg<&ConvertBlasBuildEntries>,
              Arg<&ConvertTlasList>>(
           "buildAccelerationStructures", {.required = 2}),
       Method<&Finish, Arg<&ConvertGPUCommandBufferDescriptor>>("finish"),
       Method<&PushDebugGroup, Label>("pushDebugGroup"),
       FastMethod<&PopDebugGroup>("popDebugGroup"),
       Method<&InsertDebugMarker, Label>("insertDebugMarker")}};
  return kDef;
}

// The body is local to this source file, so the entry that exposes it has to be made here as well.
EntryDef CreateCommandEncoderEntry() {
  return Method<&command_encoder::CreateCommandEncoder,
                Arg<&ConvertOptional<GPUCommandEncoderDescriptor,
                                     &ConvertGPUCommandEncoderDescriptor>>>(
      "createCommandEncoder", {.first_argument = 1});
}

}  // namespace kestrine

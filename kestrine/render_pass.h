// The native record of a `GPURenderPassEncoder`, its recording rule, and the attachment union
// that render pass descriptors convert.
//
// A recording call, full method or per-draw fast call alike, goes through `RecordRenderCommand`
// after its own argument checks: an ended pass reports "GPURenderPassEncoder: the pass has
// already ended"; a pass whose begin was refused (its encoder was finished, locked or invalid)
// reports "<scope>: Encoding must not have ended"; neither reaches the WebGPU implementation.
// Otherwise the implementation records the command on the held pass, and an error it reports at
// once is delivered in order. The state is plain fields read by plain functions, so a fast call
// needs no script value to make the same checks (it declines an ended pass with `IsEnded`, so
// that the full method reports it).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kestrine/class_id.h"
#include "kestrine/command_encoder.h"
#include "kestrine/command_encoder_messages.h"
#include "kestrine/error_sink_capture.h"
#include "kestrine/object.h"
#include "kestrine/pipelines_gen.h"
#include "kestrine/runtime_state.h"
#include "kestrine/webidl_error.h"
#include "kestrine/webidl_scope.h"
#include "kestrine/worker.h"
#include "platform/gpu/handle.h"

namespace kestrine {

// A `GPUTexture` or a `GPUTextureView` given as an attachment's view or resolve target.
struct TextureOrView {
  ObjectRef object = nullptr;
  bool is_view = false;
};
// A texture, else a view, else "can not be converted to a GPUTextureView".
Converted<TextureOrView> ConvertTextureOrView(ConvScope& scope, v8::Local<v8::Value> value,
                                              Prefix prefix, const ErrorContext& context);
// The view an attachment names: a view's own (or a presented canvas frame's stand-in), a
// texture's default view (or the stand-in). Script thread.
WGPUTextureView ResolveAttachmentView(const TextureOrView& attachment);

// Runs `call` inside an error capture and reports what the implementation raised at once as a
// validation error, in order.
template <typename F>
void CallAndReportInOrder(DeviceWorker& worker, F&& call) {
  std::optional<ImplError> error;
  {
    ErrorCapture capture;
    call();
    error = capture.Take();
  }
  if (error) worker.ReportInOrder(MapImplError(ErrorRule::kValidation, *error));
}

// The first `end()` of a pass of either kind, once its own checks passed: the pass is taken
// whatever comes of it; a refused begin reports why, a finished encoder reports the ended
// encoding, and otherwise `end` runs on the held pass, its error reported in order.
template <typename Pass, typename End>
void EndPassOnce(Pass& pass, End&& end) {
  pass.ended = true;
  auto taken = std::move(pass.pass);
  if (pass.refused) {
    ReportValidationInOrder(*pass.worker, EncoderStateErrorText(*pass.refused));
    return;
  }
  pass.encoder->locked = false;
  if (pass.encoder->finished) {
    ReportValidationInOrder(*pass.worker, msg::kEncodingEnded);
    return;
  }
  CallAndReportInOrder(*pass.worker, [&] { end(taken.get()); });
}

namespace render_pass {

struct GPURenderPassEncoder {
  KESTRINE_POOLED_RECORD;
  static constexpr ClassId kClassId = ClassId::kGPURenderPassEncoder;
  WGPURenderPassEncoder raw() const { return pass.get(); }

  std::string label;
  InstanceRef instance;
  std::shared_ptr<DeviceWorker> worker;
  std::shared_ptr<EncoderState> encoder;
  // Held until the record goes; a pass never ended is released without the implementation's end.
  zplatform::gpu::RenderPassEncoderHandle pass;
  // Set by the first `end()` (also when that end is refused) and never cleared.
  bool ended = false;
  // Why the begin was refused; none for a pass that records.
  std::optional<EncoderStateError> refused;
  // The pass's depth-stencil attachment has a stencil aspect: stencil references keep their low
  // 8 bits.
  bool stencil_masked = false;
};

inline bool IsEnded(const GPURenderPassEncoder& pass) { return pass.ended; }
inline bool IsRefused(const GPURenderPassEncoder& pass) { return pass.refused.has_value(); }

// The reference a stencil-reference command records.
inline uint32_t StencilReference(const GPURenderPassEncoder& pass, uint32_t reference) {
  return pass.stencil_masked ? (reference & 0xFFu) : reference;
}

// The implementation's index format.
WGPUIndexFormat IndexFormatOf(GPUIndexFormat format);
// The size of a buffer binding command: absent and 0 both mean the rest of the buffer.
inline uint64_t BufferSizeOf(std::optional<uint64_t> size) {
  return size.value_or(0) == 0 ? WGPU_WHOLE_SIZE : *size;
}

// Reports "GPURenderPassEncoder: the pass has already ended", in order.
void ReportPassEnded(GPURenderPassEncoder& pass);

// The recording rule of every render pass command (see the file comment). `call` receives the
// held pass.
template <typename F>
void RecordRenderCommand(GPURenderPassEncoder& pass, PassCommand command, F&& call) {
  if (IsEnded(pass)) {
    ReportPassEnded(pass);
    return;
  }
  if (IsRefused(pass)) {
    ReportEncodingEnded(*pass.worker, command);
    return;
  }
  CallAndReportInOrder(*pass.worker, [&] { call(pass.raw()); });
}

}  // namespace render_pass
}  // namespace kestrine

// The native record of a `GPUCommandEncoder`, and the encoder state that the encoder shares with
// every pass begun from it.
//
// The binding tracks the encoder's state itself (plain fields, script thread only), so that the
// texts it owns come at the call, before anything reaches the WebGPU implementation:
//   - finished: set by `finish`; a later call first drains the device thread, on which the
//     finish runs, so the implementation sees the encoder finished;
//   - locked: a pass begun from the encoder has not ended yet;
//   - invalid: the encoder was used while locked (a command, or a second pass).
// A pass begun while the encoder is finished, locked or invalid records nothing: each of its
// commands reports "<scope>: Encoding must not have ended", and its `end()` reports the reason
// the begin was refused. Each check is one small function, so that the per-draw fast calls can
// make the same checks on the same fields without script values.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kestrine/class_id.h"
#include "kestrine/object.h"
#include "kestrine/runtime_state.h"
#include "kestrine/worker.h"
#include "platform/gpu/handle.h"

namespace kestrine {

// The implementation's encoder-state errors, as the binding reports them.
enum class EncoderStateError : uint8_t { kInvalid, kEnded, kLocked, kUnlocked, kSubmitted };
std::string_view EncoderStateErrorText(EncoderStateError error);

// The commands of passes and bundles, by the scope their refusal names.
enum class PassCommand : uint8_t {
  kSetViewport,
  kSetScissorRect,
  kSetBlendConstant,
  kSetStencilReference,
  kBeginOcclusionQuery,
  kEndOcclusionQuery,
  kExecuteBundles,
  kPushDebugGroup,
  kPopDebugGroup,
  kInsertDebugMarker,
  kSetBindGroup,
  kSetPipeline,
  kSetIndexBuffer,
  kSetVertexBuffer,
  kSetImmediates,
  kDraw,          // draw, drawIndexed
  kDrawIndirect,  // drawIndirect, drawIndexedIndirect
  kDispatch,
  kDispatchIndirect,
};
std::string_view PassCommandScope(PassCommand command);

// Reports "<scope>: Encoding must not have ended" for `command`, in order.
void ReportEncodingEnded(DeviceWorker& worker, PassCommand command);
// Reports `text` as a validation error, in order (after every job posted before it has run and
// delivered its errors).
void ReportValidationInOrder(DeviceWorker& worker, std::string_view text);

// Shared by an encoder and the passes begun from it. Script thread only.
struct EncoderState {
  bool finished = false;
  bool locked = false;
  bool invalid = false;
};

// Why a pass (or a build of acceleration structures) may not begin on the encoder now; none
// when it may. A finished encoder is reported as ended even when a pass also holds it.
inline std::optional<EncoderStateError> BeginRefusal(const EncoderState& state) {
  if (state.finished) return EncoderStateError::kEnded;
  if (state.locked) return EncoderStateError::kLocked;
  if (state.invalid) return EncoderStateError::kInvalid;
  return std::nullopt;
}

namespace command_encoder {

struct GPUCommandEncoder {
  KESTRINE_POOLED_RECORD;
  static constexpr ClassId kClassId = ClassId::kGPUCommandEncoder;
  GPUCommandEncoder() = default;
  GPUCommandEncoder(const GPUCommandEncoder&) = delete;
  GPUCommandEncoder& operator=(const GPUCommandEncoder&) = delete;
  // At once when the device thread is idle, else behind its queued jobs (a finish among them).
  ~GPUCommandEncoder();

  // The encoder until its first finish; see `handle`.
  WGPUCommandEncoder raw() const { return handle.get(); }

  std::string label;
  InstanceRef instance;
  std::shared_ptr<DeviceWorker> worker;
  // A finish takes it and releases it once the finish ran: the implementation lets a finished
  // encoder do nothing but report that it is finished, and a frame's encoder should not wait
  // for the collector to give back what it holds. A later call on the finished encoder gets a
  // stand-in (FinishedEncoder), which the implementation answers in the same words.
  zplatform::gpu::CommandEncoderHandle handle;
  // For the stand-in and for the stand-ins of its command buffers.
  zplatform::gpu::DeviceHandle device;
  std::shared_ptr<EncoderState> state = MakePooledShared<EncoderState>();
};

// Before a command of the encoder itself reaches the implementation: a finished encoder drains
// the device thread (its finish has then run), a locked one becomes invalid.
void PrepareEncoderCommand(GPUCommandEncoder& encoder);

// The implementation's encoder for a call made after the finish drained the device thread: the
// encoder itself while the record still holds it, else a stand-in made with the same label and
// finished, kept in the record until the next finish takes it.
WGPUCommandEncoder FinishedEncoder(GPUCommandEncoder& encoder);

}  // namespace command_encoder
}  // namespace kestrine

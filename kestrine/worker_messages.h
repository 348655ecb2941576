// Every text of the device machinery that a user, a script or a log reads: the fatal texts of
// the device thread and the error sink, the messages of the binding's error values, and the
// rejections of the asynchronous operations. Code and tests refer to these names, so each exact
// text is written once.
#pragma once

#include <string>
#include <string_view>

namespace kestrine::msg {

// Fatal: broken invariants of the device machinery; the process stops.
inline constexpr std::string_view kSetDeviceNotCalled = "set_device was not called";
inline constexpr std::string_view kDeviceThreadGone = "webgpu device thread is gone";
inline constexpr std::string_view kDeviceThreadStartFailed =
    "failed to start the webgpu device thread";
inline std::string DeviceThreadStartFailed(std::string_view system_error) {
  return std::string(kDeviceThreadStartFailed) + ": " + std::string(system_error);
}

// Standard error, at most once per process.
inline constexpr std::string_view kPresentFailedPrefix = "[webgpu] present failed: ";

// Script classes of the binding's error values and their messages.
inline constexpr std::string_view kValidationErrorClass = "GPUValidationError";
inline constexpr std::string_view kOutOfMemoryErrorClass = "GPUOutOfMemoryError";
inline constexpr std::string_view kInternalErrorClass = "GPUInternalError";
inline constexpr std::string_view kOutOfMemoryMessage = "not enough memory left";
// The message of a validation error whose texts are all empty.
inline constexpr std::string_view kEmptyErrorChain = "validation error";
// The join of one error text and the text of its source.
inline constexpr std::string_view kErrorChainSeparator = ": ";

// popErrorScope on an empty stack: a DOMException named "OperationError".
inline constexpr std::string_view kOperationError = "OperationError";
inline constexpr std::string_view kNoErrorScopes =
    "There are no error scopes on the error scope stack";

// GPUPipelineError.reason of a rejected asynchronous pipeline creation.
inline constexpr std::string_view kPipelineErrorValidation = "validation";
inline constexpr std::string_view kPipelineErrorInternal = "internal";

// GPUDeviceLostInfo.message.
inline constexpr std::string_view kDeviceLost = "device was lost";
inline constexpr std::string_view kLostReasonUnknown = "unknown";
inline constexpr std::string_view kLostReasonDestroyed = "destroyed";

// Rejections of mapAsync and onSubmittedWorkDone.
inline constexpr std::string_view kBadMapMode = "exactly one of READ or WRITE map mode must be set";
inline constexpr std::string_view kMapRequestRefused = "validation error occurred";
// A completion callback released without being called; a plain Error.
inline constexpr std::string_view kOneshotCanceled = "oneshot canceled";

inline constexpr std::string_view kMapStateUnmapped = "unmapped";
inline constexpr std::string_view kMapStatePending = "pending";
inline constexpr std::string_view kMapStateMapped = "mapped";

}  // namespace kestrine::msg

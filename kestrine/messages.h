// Every text of the WebGPU binding that a script or a user can read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrine::msg {

// Method glue.
inline constexpr std::string_view kIllegalConstructor = "Illegal constructor";
inline std::string ExpectedClass(std::string_view class_name) {
  return "expected " + std::string(class_name);
}
// The prefix of every conversion error of a class's members.
inline std::string CallPrefix(std::string_view class_name) {
  return "Failed to execute 'call' on '" + std::string(class_name) + "'";
}
// The prefix of the canvas-host configuration op, which belongs to no class.
inline constexpr std::string_view kUninitCallPrefix = "Failed to execute 'UNINIT.call'";
inline std::string ArgumentsRequired(std::string_view prefix, size_t required, size_t present) {
  return std::string(prefix) + ": " + std::to_string(required) +
         (required == 1 ? " argument required" : " arguments required") + ", but only " +
         std::to_string(present) + " present";
}
inline constexpr std::string_view kStringTooLong =
    "failed to allocate string; buffer exceeds maximum length";
// A class table that contradicts itself: a broken build, reported before the process stops.
inline std::string BrokenClassTable(std::string_view class_name, std::string_view what) {
  return "kestrine class table: " + std::string(class_name) + ": " + std::string(what);
}
inline constexpr std::string_view kRealConstructorMissing = "a real constructor is missing";
inline constexpr std::string_view kSetterWithoutGetter = "a setter must follow its getter";
// An entry whose body belongs to a part of the binding not built yet.
inline std::string NotAvailable(std::string_view class_name, std::string_view entry) {
  return std::string(class_name) + "." + std::string(entry) + " is not available in this build";
}

// Conversion errors: "<prefix>: <context> <kind text>".
inline std::string ConversionMessage(std::string_view prefix, std::string_view context,
                                     std::string_view kind_text) {
  return std::string(prefix) + ": " + std::string(context) + " " + std::string(kind_text);
}
inline std::string WrongType(std::string_view type_name) {
  return "can not be converted to a " + std::string(type_name);
}
inline std::string MissingMember(std::string_view dictionary, std::string_view member) {
  return "can not be converted to '" + std::string(dictionary) + "' because '" +
         std::string(member) + "' is required in '" + std::string(dictionary) + "'";
}
inline constexpr std::string_view kNonFiniteNumber = "is not a finite number";
inline std::string IntegerRange(std::string_view lower, std::string_view upper) {
  return "is outside the accepted range of $" + std::string(lower) + " to $" +
         std::string(upper) + ", inclusive";
}
inline constexpr std::string_view kFloatRange =
    "is outside the range of a single-precision floating-point value";
inline constexpr std::string_view kBadByteString = "is not a valid ByteString";
inline std::string BadEnumValue(std::string_view enumeration, std::string_view value) {
  return "can not be converted to '" + std::string(enumeration) + "' because '" +
         std::string(value) + "' is not a valid enum value";
}

// Contexts.
inline std::string MemberContext(std::string_view member, std::string_view dictionary,
                                 std::string_view parent) {
  return "'" + std::string(member) + "' of '" + std::string(dictionary) + "' (" +
         std::string(parent) + ")";
}
inline std::string ArgumentContext(int position) {
  return "Argument " + std::to_string(position);
}
inline std::string ElementContext(std::string_view parent, size_t index) {
  return std::string(parent) + ", index " + std::to_string(index);
}

// Type names of wrong-type errors.
inline constexpr std::string_view kTypeDictionary = "dictionary";
inline constexpr std::string_view kTypeEnum = "enum";
inline constexpr std::string_view kTypeSequence = "sequence";
inline constexpr std::string_view kTypeRecord = "record";
inline constexpr std::string_view kTypeFloat = "float";
inline constexpr std::string_view kTypeExtent3D =
    "sequence<GPUIntegerCoordinate> or GPUExtent3DDict";
inline constexpr std::string_view kTypeOrigin3D =
    "sequence<GPUIntegerCoordinate> or GPUOrigin3DDict";
inline constexpr std::string_view kTypeColor = "sequence<double> or GPUColorDict";

// Sequence forms of extents, origins and colours.
inline std::string Extent3DCount(size_t count) {
  return "A sequence of number used as a GPUExtent3D must have between 1 and 3 elements, "
         "received " + std::to_string(count) + " elements";
}
inline std::string Origin3DCount(size_t count) {
  return "A sequence of number used as a GPUOrigin3D must have at most 3 elements, received " +
         std::to_string(count) + " elements";
}
inline std::string ColorCount(size_t count) {
  return "A sequence of number used as a GPUColor must have exactly 4 elements, received " +
         std::to_string(count) + " elements";
}

// Masks.
inline constexpr std::string_view kUsageNotValid = "usage is not valid";
inline constexpr std::string_view kShaderStageNotValid = "shader stage is not valid";

// ---- the device machinery: fatal texts of the device thread and the error sink, the
// messages of the binding's error values, and the rejections of asynchronous operations ----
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

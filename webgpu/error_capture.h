// Error capture on the WebGPU implementation. Dawn reports an error that no Dawn error scope
// takes through the device's uncaptured-error callback, synchronously on the thread whose call
// raised it. No Dawn scope is ever pushed; instead a call whose error its caller needs runs
// inside an ErrorCapture, a thread-local slot that the callback fills. That works the same on
// every thread, costs nothing when no error comes, and sees every error type at once (a Dawn
// scope sees one filter).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/gpu/webgpu_gen.h"

namespace zwebgpu {

// An error as the implementation reported it.
struct ImplError {
  WGPUErrorType type = WGPUErrorType_Validation;
  std::string message;
};

// While alive, the innermost capture of its thread: the first error the implementation reports
// on this thread lands here instead of in the device's uncaptured-error path. Captures nest.
// Every recorded command runs inside one, so opening, closing and finding nothing in a capture
// are inline.
class ErrorCapture {
 public:
  ErrorCapture() : outer_(innermost_) { innermost_ = this; }
  ~ErrorCapture() { innermost_ = outer_; }
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;

  // The error captured so far, taken out.
  std::optional<ImplError> Take() {
    if (!error_) return std::nullopt;
    return std::exchange(error_, std::nullopt);
  }

  // Called from the uncaptured-error callback: stores the error in this thread's innermost
  // capture (a capture keeps its first error). False when the thread has no capture open.
  static bool Offer(WGPUErrorType type, std::string_view message);

 private:
  // Constant-initialised, so that other files reach it without a call to an initialiser.
  static constinit thread_local ErrorCapture* innermost_;

  ErrorCapture* outer_;
  std::optional<ImplError> error_;
};

// The texts of an error and of its sources in turn, joined by ": "; msg::kEmptyErrorChain when
// the join is empty.
std::string FormatErrorChain(std::span<const std::string_view> texts);
std::string FormatErrorChain(std::string_view text);

}  // namespace zwebgpu

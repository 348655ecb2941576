// Errors of WebGPU calls as values. Validation errors of the library reach nobody unless an error
// scope is open around the call; scopes are per thread, so a capture covers exactly the calls that
// its thread makes between its construction and Pop.
#pragma once

#include <chrono>

#include "base/result.h"
#include "platform/gpu/handle.h"

namespace zpresent {

// A wait for the library longer than this means the library hangs; the margin is for a loaded
// machine with a software driver.
inline constexpr std::chrono::seconds kGpuWaitBound{30};

// The instance a device belongs to (a new reference), for waits on its futures.
zplatform::gpu::InstanceHandle InstanceOf(WGPUDevice device);

class ErrorCapture {
 public:
  // Opens a validation and an out-of-memory scope on `device` for this thread.
  ErrorCapture(WGPUInstance instance, WGPUDevice device);
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;
  // Closes the scopes if Pop was not called; their errors are dropped.
  ~ErrorCapture();

  // Closes the scopes; an error carries the message of the first error caught (kInvalidInput for
  // validation, kUnavailable for memory) or why the library could not tell.
  [[nodiscard]] zb::Status Pop();

 private:
  WGPUInstance instance_;
  WGPUDevice device_;
  bool open_ = true;
};

// Blocks until the work submitted to the device's queue so far is done.
[[nodiscard]] zb::Status WaitQueueIdle(WGPUInstance instance, WGPUDevice device);

}  // namespace zpresent

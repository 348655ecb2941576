/*
 * Turns the callback replies of WebGPU into blocking calls that return a status. PopOne and
 * WaitQueueIdle follow the same path: hand a pending reply to the library as user data, wait for
 * the future up to kGpuWaitBound, then read what the callback stored. ErrorCapture builds on
 * PopOne, opening two nested scopes when constructed and closing both in Pop or, failing that, in
 * its destructor.
 */
#include "platform/present/gpu_errors.h"

#include <string>

#include "platform/gpu/future_wait.h"
#include "platform/gpu/string_view.h"
#include "platform/present/messages.h"

namespace zpresent {
namespace {

using zplatform::gpu::PendingReply;

// The defaults describe a callback that has not run: `answered` is false and the status is not
// Success, so an unanswered reply cannot pass for a scope without errors.
struct ScopeReply {
  bool answered = false;
  WGPUPopErrorScopeStatus status = WGPUPopErrorScopeStatus_Force32;
  WGPUErrorType type = WGPUErrorType_NoError;
  std::string message;
};

void OnPopped(WGPUPopErrorScopeStatus status, WGPUErrorType type, WGPUStringView message,
              void* userdata1, void* /*userdata2*/) {
  auto reply = PendingReply<ScopeReply>::FromLibrary(userdata1);
  reply->answered = true;
  reply->status = status;
  reply->type = type;
  // Copied, because the library's message view is valid only during the callback.
  reply->message = std::string(zplatform::gpu::ToStringView(message));
}

// Closes the innermost open scope of this thread and turns what it caught into a status. A wait
// that fails returns early, before the reply is read.
zb::Status PopOne(WGPUInstance instance, WGPUDevice device) {
  PendingReply<ScopeReply> pending;
  WGPUPopErrorScopeCallbackInfo info{};
  // In this mode the callback can run only inside a wait on the future, not during unrelated event
  // processing.
  info.mode = WGPUCallbackMode_WaitAnyOnly;
  info.callback = &OnPopped;
  info.userdata1 = pending.ForLibrary();
  const WGPUFuture future = wgpuDevicePopErrorScope(device, info);
  TRY(zplatform::gpu::WaitFor(instance, future, kGpuWaitBound));
  const ScopeReply& reply = pending.reply();
  if (!reply.answered || reply.status != WGPUPopErrorScopeStatus_Success) {
    return zb::MakeError(zb::ErrorKind::kInternal,
                         msg::ErrorScopeStatus(static_cast<uint32_t>(reply.status)));
  }
  // The pop itself succeeded here; the type tells whether the scope caught an error, and its kind
  // lets callers tell bad input from lack of memory.
  switch (reply.type) {
    case WGPUErrorType_NoError:
      return zb::Ok();
    case WGPUErrorType_Validation:
      return zb::MakeError(zb::ErrorKind::kInvalidInput, reply.message);
    case WGPUErrorType_OutOfMemory:
      return zb::MakeError(zb::ErrorKind::kUnavailable, reply.message);
    case WGPUErrorType_Internal:
    case WGPUErrorType_Unknown:
    case WGPUErrorType_Force32:
      break;
  }
  return zb::MakeError(zb::ErrorKind::kInternal, reply.message);
}

struct WorkDoneReply {
  bool answered = false;
  WGPUQueueWorkDoneStatus status = WGPUQueueWorkDoneStatus_Force32;
};

void OnWorkDone(WGPUQueueWorkDoneStatus status, WGPUStringView /*message*/, void* userdata1,
                void* /*userdata2*/) {
  auto reply = PendingReply<WorkDoneReply>::FromLibrary(userdata1);
  reply->answered = true;
  reply->status = status;
}

}  // namespace

// The adapter reference is released on return, while the instance reference passes to the caller.
// Without an adapter the handle is empty.
zplatform::gpu::InstanceHandle InstanceOf(WGPUDevice device) {
  zplatform::gpu::AdapterHandle adapter(wgpuDeviceGetAdapter(device));
  if (!adapter) return {};
  return zplatform::gpu::InstanceHandle(wgpuAdapterGetInstance(adapter.get()));
}

ErrorCapture::ErrorCapture(WGPUInstance instance, WGPUDevice device)
    : instance_(instance), device_(device) {
  // Scopes form a stack: validation is pushed last, so it is popped first. Pop names its two
  // results by this order.
  wgpuDevicePushErrorScope(device_, WGPUErrorFilter_OutOfMemory);
  wgpuDevicePushErrorScope(device_, WGPUErrorFilter_Validation);
}

// May block, since Pop waits for a reply from each scope.
ErrorCapture::~ErrorCapture() {
  if (open_) (void)Pop();
}

zb::Status ErrorCapture::Pop() {
  // Cleared first, so that the destructor does not pop scopes that are no longer this capture's.
  open_ = false;
  // Both scopes are closed whatever the first one says: an open scope would swallow the errors
  // of later calls on this thread.
  zb::Status validation = PopOne(instance_, device_);
  zb::Status memory = PopOne(instance_, device_);
  // When both scopes caught something, the validation error wins and the memory error is dropped.
  if (!validation.ok()) return validation;
  return memory;
}

zb::Status WaitQueueIdle(WGPUInstance instance, WGPUDevice device) {
  zplatform::gpu::QueueHandle queue(wgpuDeviceGetQueue(device));
  PendingReply<WorkDoneReply> pending;
  WGPUQueueWorkDoneCallbackInfo info{};
  info.mode = WGPUCallbackMode_WaitAnyOnly;
  info.callback = &OnWorkDone;
  info.userdata1 = pending.ForLibrary();
  // The future covers work submitted before this call; later submissions are not waited for.
  const WGPUFuture future = wgpuQueueOnSubmittedWorkDone(queue.get(), info);
  TRY(zplatform::gpu::WaitFor(instance, future, kGpuWaitBound));
  if (!pending.reply().answered || pending.reply().status != WGPUQueueWorkDoneStatus_Success) {
    return zb::MakeError(zb::ErrorKind::kInternal, std::string(msg::kQueueIdleFailed));
  }
  return zb::Ok();
}

}  // namespace zpresent

/*
 * Maps a GPU buffer for reading and blocks the calling thread until the map has completed or
 * failed. The callback stores the outcome in an answer shared through PendingReply; it runs inside
 * the wait, so the answer is read only after WaitFor returns. An ErrorCapture around each of the
 * two WebGPU calls turns errors they raise into the returned text.
 */
#include "host/src/wire/readback_map.h"

#include <optional>
#include <string>

#include "host/src/wire/messages.h"
#include "host/src/wire/snapshot.h"
#include "platform/gpu/future_wait.h"
#include "platform/gpu/string_view.h"
#include "webgpu/error_capture.h"

namespace zantrel_host::wire {
namespace {

namespace gpu = zplatform::gpu;

struct MapAnswer {
  bool answered = false;
  WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
  std::string message;
};

void OnMapped(WGPUMapAsyncStatus status, WGPUStringView message, void* userdata1, void*) {
  auto answer = gpu::PendingReply<MapAnswer>::FromLibrary(userdata1);
  answer->answered = true;
  answer->status = status;
  // Copied because the library's text is valid only during the callback.
  answer->message = std::string(gpu::ToStringView(message));
}

zb::Error Fail(std::string text) {
  return zb::MakeError(zb::ErrorKind::kUnavailable, std::move(text));
}

}  // namespace

zb::Result<const uint8_t*> MapForReading(WGPUInstance instance, WGPUBuffer buffer,
                                         uint64_t size) {
  gpu::PendingReply<MapAnswer> pending;
  WGPUBufferMapCallbackInfo info{};
  info.mode = WGPUCallbackMode_WaitAnyOnly;
  info.callback = &OnMapped;
  info.userdata1 = pending.ForLibrary();
  std::optional<zwebgpu::ImplError> refused;
  WGPUFuture future{};
  {
    zwebgpu::ErrorCapture capture;
    future = wgpuBufferMapAsync(buffer, WGPUMapMode_Read, 0, static_cast<size_t>(size), info);
    refused = capture.Take();
  }
  // A map refused at once reports during the call; its callback still runs only inside a wait,
  // which frees its share of the answer.
  const zb::Status waited = gpu::WaitFor(instance, future, kReadbackMapTimeout);
  // Tested after the wait, so that a refused map still gets its callback run, and ahead of the
  // other results, because this text names the refusal itself.
  if (refused) return Fail(refused->message);
  if (!waited.ok()) return Fail(waited.error().message);
  // MapAnswer starts out as a failure, so an answer the callback did not fill cannot pass for a
  // mapped buffer.
  if (!pending.reply().answered || pending.reply().status != WGPUMapAsyncStatus_Success) {
    return Fail(pending.reply().message);
  }
  const void* bytes = nullptr;
  std::optional<zwebgpu::ImplError> unreadable;
  {
    zwebgpu::ErrorCapture capture;
    bytes = wgpuBufferGetConstMappedRange(buffer, 0, static_cast<size_t>(size));
    unreadable = capture.Take();
  }
  if (unreadable) return Fail(unreadable->message);
  if (bytes == nullptr) return Fail(msg::MappedRangeUnreadable(0, size));
  return static_cast<const uint8_t*>(bytes);
}

}  // namespace zantrel_host::wire

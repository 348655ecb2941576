/*
 * Turns wgpuInstanceWaitAny into results: WaitFor is WaitAny with a single future, and WaitAny
 * maps each wait status to an index or an error.
 */
#include "platform/gpu/future_wait.h"

#include <vector>

#include "platform/gpu/messages.h"

namespace zplatform::gpu {
namespace {

// Clamps negative timeouts to a poll. A plain cast would turn -1 into 2^64 - 1, an almost endless
// wait.
uint64_t TimeoutNs(std::chrono::nanoseconds timeout) {
  return timeout.count() <= 0 ? 0 : static_cast<uint64_t>(timeout.count());
}

zb::Error TimedOut(std::chrono::nanoseconds timeout) {
  // Whole milliseconds, rounded down: 1,500,000 ns is reported as 1.
  return zb::MakeError(
      zb::ErrorKind::kUnavailable,
      msg::WaitTimedOut(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count()));
}

}  // namespace

zb::Status WaitFor(WGPUInstance instance, WGPUFuture future, std::chrono::nanoseconds timeout) {
  TRY(WaitAny(instance, std::span<const WGPUFuture>(&future, 1), timeout));
  return zb::Ok();
}

zb::Result<size_t> WaitAny(WGPUInstance instance, std::span<const WGPUFuture> futures,
                           std::chrono::nanoseconds timeout) {
  if (futures.empty()) return zb::MakeError(zb::ErrorKind::kInternal, std::string(msg::kNoFutures));
  std::vector<WGPUFutureWaitInfo> infos;
  infos.reserve(futures.size());
  for (const WGPUFuture& future : futures) infos.push_back({future, WGPU_FALSE});
  const WGPUWaitStatus status =
      wgpuInstanceWaitAny(instance, infos.size(), infos.data(), TimeoutNs(timeout));
  switch (status) {
    case WGPUWaitStatus_Success:
      // If several futures completed together, the lowest index wins; the callers of the others
      // learn nothing of them here.
      for (size_t i = 0; i < infos.size(); ++i) {
        if (infos[i].completed) return i;
      }
      // Success with no future marked completed contradicts itself, so it is an error, not an
      // index.
      return zb::MakeError(zb::ErrorKind::kInternal, std::string(msg::kWaitFailed));
    case WGPUWaitStatus_TimedOut:
      return TimedOut(timeout);
    case WGPUWaitStatus_Error:
      return zb::MakeError(zb::ErrorKind::kInternal, std::string(msg::kWaitFailed));
    case WGPUWaitStatus_Force32:
      break;
  }
  return zb::MakeError(zb::ErrorKind::kInternal,
                       msg::UnknownStatus("a wait", static_cast<uint32_t>(status)));
}

}  // namespace zplatform::gpu

/*
 * Moves device errors and losses from the implementation's callbacks to the script thread. Connect
 * stores the worker's spawner, weak handle and shared state under the mutex, and the two callbacks
 * read them there. A loss before Connect is kept and queued later, while an unclaimed error before
 * it is dropped. DestroyDevice takes a direct road on the script thread and reports the loss
 * itself.
 */
#include "kestrine/device_lost.h"

#include <string>
#include <utility>

#include "kestrine/error_sink_capture.h"
#include "kestrine/worker.h"

namespace kestrine {

std::shared_ptr<DeviceSignals> DeviceSignals::Create() {
  return std::shared_ptr<DeviceSignals>(new DeviceSignals());
}

zplatform::gpu::DeviceHooks DeviceSignals::Hooks() {
  zplatform::gpu::DeviceHooks hooks;
  std::shared_ptr<DeviceSignals> self = shared_from_this();
  hooks.on_uncaptured_error = [self](WGPUErrorType type, std::string_view message) {
    self->OnUncapturedError(type, message);
  };
  hooks.on_lost = [self](WGPUDeviceLostReason reason, std::string_view /*message*/) {
    self->OnLost(reason);
  };
  return hooks;
}

void DeviceSignals::Connect(const std::shared_ptr<DeviceWorker>& worker) {
  std::lock_guard lock(mutex_);
  spawner_ = worker->spawner();
  worker_ = worker;
  shared_ = worker->shared();
  // QueueLoss uses spawner_ and worker_, so both must be set before this.
  if (early_loss_) QueueLoss(*early_loss_);
}

std::optional<LostReason> DeviceSignals::LostReasonOf(WGPUDeviceLostReason reason) {
  switch (reason) {
    case WGPUDeviceLostReason_Unknown:
      return LostReason::kUnknown;
    case WGPUDeviceLostReason_Destroyed:
      return LostReason::kDestroyed;
    case WGPUDeviceLostReason_CallbackCancelled:
    case WGPUDeviceLostReason_FailedCreation:
    case WGPUDeviceLostReason_Force32:
      return std::nullopt;
  }
  // Reached for values outside the enumerators; they are ignored like the cancelled ones.
  return std::nullopt;
}

void DeviceSignals::OnUncapturedError(WGPUErrorType type, std::string_view message) {
  if (ErrorCapture::Offer(type, message)) return;
  std::shared_ptr<WorkerShared> shared;
  std::shared_ptr<TaskSpawner> spawner;
  {
    std::lock_guard lock(mutex_);
    shared = shared_;
    spawner = spawner_;
  }
  if (!shared) return;  // before the worker runs no call can have been made through it
  shared->QueueError(
      ErrorRecord{kCurrentScopes, MapImplError(ErrorRule::kDevice, ImplError{type, std::string(message)})});
  // The error is only queued so far; this task delivers it from the script thread.
  spawner->Spawn([] { FlushAllDeviceWorkers(); });
}

void DeviceSignals::OnLost(WGPUDeviceLostReason reason) {
  const std::optional<LostReason> lost = LostReasonOf(reason);
  if (!lost) return;
  std::lock_guard lock(mutex_);
  if (!spawner_) {
    early_loss_ = lost;
    return;
  }
  QueueLoss(*lost);
}

void DeviceSignals::QueueLoss(LostReason reason) {
  // Spawn runs with mutex_ held, so it must not call back into these signals. The weak handle lets
  // a queued loss outlive the worker and do nothing.
  spawner_->Spawn([worker = worker_, reason] {
    if (std::shared_ptr<DeviceWorker> live = worker.lock()) {
      live->ReportError(kCurrentScopes, GPUError::Lost(reason));
    }
  });
}

void DestroyDevice(DeviceWorker& worker, WGPUDevice device) {
  // Errors of earlier jobs must come out before the loss, which would drop them.
  worker.Drain();
  wgpuDeviceDestroy(device);
  if (!worker.IsIdleBeforePost() || worker.shared()->errors_pending()) worker.Drain();
  worker.ReportError(kCurrentScopes, GPUError::Lost(LostReason::kDestroyed));
}

}  // namespace kestrine

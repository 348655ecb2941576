// What the WebGPU implementation tells a device from its own callbacks, which it takes only at
// device creation, before the DeviceWorker exists: the DeviceSignals are made first, their hooks
// go into the device's creation, and the worker is connected once it runs.
//
// - Device loss (AllowSpontaneous, any thread): only queues a task that reports Lost on the
//   script thread; the implementation's Unknown becomes reason unknown, Destroyed reason
//   destroyed; CallbackCancelled and FailedCreation are ignored, and so is the loss that our own
//   release of the device causes at teardown (the platform's Device stops its hooks first). The
//   lost flag of the error sink keeps the promise's resolution to one.
// - Errors: the uncaptured-error callback fires on the thread whose call raised the error; an
//   ErrorCapture open on that thread takes it. An error that no capture claims (a call made
//   without one) is queued like a job error with the scopes open at delivery as its target.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "kestrine/error_scope.h"
#include "kestrine/worker.h"
#include "platform/gpu/device.h"

namespace kestrine {

class DeviceSignals : public std::enable_shared_from_this<DeviceSignals> {
 public:
  static std::shared_ptr<DeviceSignals> Create();

  // The hooks for zplatform::gpu::CreateDevice; they keep the signals alive.
  zplatform::gpu::DeviceHooks Hooks();
  // Script thread, once the worker runs. A loss that came before is delivered now.
  void Connect(const std::shared_ptr<DeviceWorker>& worker);

  // Unknown -> kUnknown, Destroyed -> kDestroyed; none for the reasons that are ignored.
  static std::optional<LostReason> LostReasonOf(WGPUDeviceLostReason reason);

  // Any thread: what the hooks call.
  void OnUncapturedError(WGPUErrorType type, std::string_view message);
  void OnLost(WGPUDeviceLostReason reason);

 private:
  DeviceSignals() = default;
  void QueueLoss(LostReason reason);  // mutex_ held

  std::mutex mutex_;
  std::shared_ptr<TaskSpawner> spawner_;    // guarded by mutex_
  std::weak_ptr<DeviceWorker> worker_;      // guarded by mutex_; locked on the script thread only
  std::shared_ptr<WorkerShared> shared_;    // guarded by mutex_
  std::optional<LostReason> early_loss_;    // guarded by mutex_: a loss before Connect
};

// GPUDevice.destroy: drains the device thread, destroys the device, then (after a further drain
// when the thread is busy or errors are pending) reports Lost with reason destroyed.
void DestroyDevice(DeviceWorker& worker, WGPUDevice device);

// The release of a GPUDevice record: waits for every job posted so far (their errors are not
// delivered), then releases the device on the script thread, its hooks stopped first.
inline void ReleaseDevice(DeviceWorker& worker, zplatform::gpu::Device device) {
  worker.WaitFor(worker.posted());
  device.Close();
}

}  // namespace kestrine

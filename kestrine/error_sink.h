// The error sink of a device: every error the binding raises for a device ends in the first
// matching error scope, in the device's "uncapturederror" event, or (a loss) in its lost
// promise. The sink runs on the script thread only; what it hands to script runs later as tasks
// through the runtime's task spawner.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "kestrine/error_scope.h"
#include "kestrine/worker_tasks.h"

namespace kestrine {

// The GPUDevice script object as the sink reaches it. The binding implements it over a weak
// handle of the object; the sink never keeps the object alive.
class DeviceEventTarget {
 public:
  virtual ~DeviceEventTarget() = default;
  // Script thread, in a task: dispatches "uncapturederror" carrying `error` on the device object;
  // drops the error when the object has been collected or the event cannot be built.
  virtual void DispatchUncapturedError(GPUError error) = 0;
};

// The resolver of the device's lost promise.
class LostPromiseResolver {
 public:
  virtual ~LostPromiseResolver() = default;
  // Script thread, in a task: resolves with a GPUDeviceLostInfo of `reason`.
  virtual void Resolve(LostReason reason) = 0;
};

// What popErrorScope finds after its drain.
struct PoppedScope {
  enum class Outcome {
    kPopped,      // `error` is the scope's captured error, or none
    kDeviceLost,  // resolves with null; the stack is untouched
    kStackEmpty,  // rejects with OperationError msg::kNoErrorScopes
  };
  Outcome outcome = Outcome::kPopped;
  std::optional<GPUError> error;
};

class DeviceErrorSink {
 public:
  explicit DeviceErrorSink(std::shared_ptr<TaskSpawner> spawner);
  DeviceErrorSink(const DeviceErrorSink&) = delete;
  DeviceErrorSink& operator=(const DeviceErrorSink&) = delete;

  // Set once, right after the GPUDevice object is made and before any error can be reported.
  void SetDeviceObject(std::shared_ptr<DeviceEventTarget> target);
  // Filled when the device is made; taken by the first loss.
  void SetLostResolver(std::unique_ptr<LostPromiseResolver> resolver);

  // The sink: dropped once the device is lost; a Lost error marks the device lost (once) and
  // queues the resolution of the lost promise; any other error goes by the capture rule, and an
  // uncaptured one is queued for dispatch on the device object. Fatal
  // (msg::kSetDeviceNotCalled) when an uncaptured error finds no device object.
  void Report(const ScopeTarget& target, GPUError error);

  // Takes the next scope id (wrapping after 2^64 pushes) and pushes an empty scope.
  void PushScope(GPUErrorFilter filter);
  // Removes the top scope; the caller drains the device thread first.
  PoppedScope PopScope();
  ScopeSnapshot Snapshot() const { return scopes_.Snapshot(); }
  bool lost() const { return lost_; }

  // Drops the open scopes with the errors they captured (first step of the device's release).
  void ClearScopes() { scopes_.Clear(); }
  TaskSpawner& spawner() const { return *spawner_; }
  const std::shared_ptr<TaskSpawner>& shared_spawner() const { return spawner_; }

 private:
  std::shared_ptr<TaskSpawner> spawner_;
  ErrorScopeStack scopes_;
  uint64_t next_scope_id_ = 0;
  std::mutex resolver_mutex_;
  std::unique_ptr<LostPromiseResolver> resolver_;  // guarded by resolver_mutex_
  std::shared_ptr<DeviceEventTarget> device_object_;
  bool lost_ = false;
};

}  // namespace kestrine

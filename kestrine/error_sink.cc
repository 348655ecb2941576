/*
 * Sends each reported error to one destination: the lost promise, an open scope, or the device's
 * event. Loss is checked first and is final, so later reports end at once. Script is reached only
 * through spawned tasks, never from inside Report.
 */
#include "kestrine/error_sink.h"

#include <utility>

#include "kestrine/worker.h"
#include "kestrine/messages.h"

namespace kestrine {

DeviceErrorSink::DeviceErrorSink(std::shared_ptr<TaskSpawner> spawner)
    : spawner_(std::move(spawner)) {}

void DeviceErrorSink::SetDeviceObject(std::shared_ptr<DeviceEventTarget> target) {
  device_object_ = std::move(target);
}

void DeviceErrorSink::SetLostResolver(std::unique_ptr<LostPromiseResolver> resolver) {
  std::lock_guard lock(resolver_mutex_);
  resolver_ = std::move(resolver);
}

void DeviceErrorSink::Report(const ScopeTarget& target, GPUError error) {
  if (lost_) return;
  if (error.kind == GPUError::Kind::kLost) {
    lost_ = true;
    std::unique_ptr<LostPromiseResolver> resolver;
    {
      std::lock_guard lock(resolver_mutex_);
      // The move empties resolver_, and the lock ends before the task is spawned.
      resolver = std::move(resolver_);
    }
    if (resolver) {
      spawner_->Spawn([resolver = std::move(resolver), reason = error.lost_reason]() mutable {
        resolver->Resolve(reason);
      });
    }
    return;
  }
  switch (scopes_.Route(target, error)) {
    case ErrorScopeStack::Routing::kCaptured:
    case ErrorScopeStack::Routing::kDropped:
      return;
    case ErrorScopeStack::Routing::kNoScope:
      break;
  }
  // Checked only after routing, so a captured or dropped error needs no device object.
  if (!device_object_) FatalError(msg::kSetDeviceNotCalled);
  // The task holds its own reference to the target and owns the error.
  spawner_->Spawn([target = device_object_, error = std::move(error)]() mutable {
    target->DispatchUncapturedError(std::move(error));
  });
}

void DeviceErrorSink::PushScope(GPUErrorFilter filter) {
  const uint64_t id = next_scope_id_++;
  scopes_.Push(filter, id);
}

PoppedScope DeviceErrorSink::PopScope() {
  // Loss comes before the empty check, so a lost device gives kDeviceLost even with no scopes
  // open.
  if (lost_) return PoppedScope{PoppedScope::Outcome::kDeviceLost, std::nullopt};
  std::optional<ErrorScope> top = scopes_.Pop();
  if (!top) return PoppedScope{PoppedScope::Outcome::kStackEmpty, std::nullopt};
  return PoppedScope{PoppedScope::Outcome::kPopped, std::move(top->error)};
}

}  // namespace kestrine

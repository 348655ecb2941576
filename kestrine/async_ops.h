// The two WebGPU methods that wait for the GPU: GPUQueue.onSubmittedWorkDone and
// GPUBuffer.mapAsync.
//
// Port decision: they complete through the implementation's own completion callbacks instead of
// polling once per event-loop turn. The callback (AllowSpontaneous) hands the result to the
// operation's settle function, which the binding makes from the promise's PendingPromise: the
// promise then settles on the script thread, and while it is pending the event loop counts it as
// pending work, so the loop neither exits idle nor spins. What makes the callbacks fire is the
// device thread, which polls the implementation while any operation is pending
// (kAsyncPollPeriod): a blocking wait inside the implementation would hold the device's lock for
// the whole wait.
//
// The registration itself follows the idle rule: at once on the script thread when the device
// thread is idle, else posted behind the jobs the script issued before it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kestrine/worker_tasks.h"
#include "platform/gpu/webgpu_gen.h"

namespace kestrine {

class DeviceWorker;

// ---- onSubmittedWorkDone

// Empty: done (the promise resolves with undefined). Otherwise the message of a plain Error:
// msg::kOneshotCanceled when the callback was released without reporting the work done (the
// device thread ended, or the implementation cancelled it), else the implementation's text.
using WorkDoneResult = std::optional<std::string>;
// Called exactly once, on any thread, and released there: it must own nothing that has to go on
// the script thread (a DeviceWorker, a script handle). The binding's holds a PendingPromise.
using WorkDoneSettle = OnceFunction<void(WorkDoneResult)>;

void OnSubmittedWorkDone(DeviceWorker& worker, WGPUQueue queue, WorkDoneSettle settle);

// ---- mapAsync

enum class MapMode : uint8_t { kNone, kRead, kWrite };
enum class MapState : uint8_t { kUnmapped, kPending, kMapped };
std::string_view MapStateText(MapState state);

// The mapping cells of a GPUBuffer record (script thread only).
struct BufferMapping {
  MapState state = MapState::kUnmapped;
  MapMode mode = MapMode::kNone;
  // mapAsync calls not yet finished (FinishMapAsync), so a failed one does not reset a "pending"
  // that an earlier one still holds.
  uint32_t maps_in_flight = 0;
};

// READ (1) or WRITE (2) in the two low bits, exactly one of them; bits above are not looked at.
std::optional<MapMode> MapModeOf(uint32_t mode);

struct MapAsyncError {
  enum class Kind : uint8_t {
    kCanceled,   // Error msg::kOneshotCanceled
    kAccess,     // OperationError with the implementation's text
    kOperation,  // OperationError with a text of msg
  };
  Kind kind = Kind::kCanceled;
  std::string message;
  bool operator==(const MapAsyncError&) const = default;
};
// Empty: mapped.
using MapAsyncResult = std::optional<MapAsyncError>;
// Called exactly once, on any thread, with the same rule as WorkDoneSettle.
using MapSettle = OnceFunction<void(MapAsyncResult)>;

// Script thread. Every call is finished by exactly one FinishMapAsync with its result, where
// the promise settles. A bad mode settles at once (msg::kBadMapMode) and leaves the state as it
// was;
// otherwise the mapping becomes "pending" and the request is made at once when the device thread
// is idle (a refusal is reported in order to the scopes and settles at once with
// msg::kMapRequestRefused) or posted with a scope snapshot (a refusal goes to the snapshot's
// scope, and the map settles with msg::kMapRequestRefused once the callback reports it).
void MapAsync(DeviceWorker& worker, WGPUBuffer buffer, BufferMapping& mapping, uint32_t mode,
              uint64_t offset, std::optional<uint64_t> size, MapSettle settle);

// Script thread, where the map's promise settles: a successful map leaves the buffer "mapped"
// with the requested mode. A failed one leaves the state as it is, except that a "pending" no
// other map holds any more becomes "unmapped" again, as a WebGPU buffer whose map failed is,
// instead of staying "pending" for good.
void FinishMapAsync(const MapAsyncResult& result, MapMode requested, BufferMapping& mapping);

// The poll the device thread runs while operations are pending: processes the instance's events,
// which fires the callbacks that are due. Holds a reference to the instance.
std::function<void()> InstancePoll(WGPUInstance instance);

}  // namespace kestrine

#include "kestrine/async_ops.h"

#include <memory>
#include <mutex>
#include <utility>

#include "kestrine/error_sink_capture.h"
#include "kestrine/worker.h"
#include "kestrine/worker_handles.h"
#include "kestrine/messages.h"
#include "platform/gpu/string_view.h"

namespace kestrine {
namespace {

// One pending operation and its settle function, settled exactly once: by the implementation's
// callback, by the script thread for an at-once result, or by a cancellation (the device thread
// ended, or the job that was to register it was dropped unrun).
template <typename Result>
class Operation : public PendingAsyncOp, public std::enable_shared_from_this<Operation<Result>> {
 public:
  Operation(std::shared_ptr<WorkerShared> shared, OnceFunction<void(Result)> settle)
      : shared_(std::move(shared)), settle_(std::move(settle)) {}

  // Settles with `result` unless settled already.
  void Settle(Result result) {
    OnceFunction<void(Result)> settle;
    {
      std::lock_guard lock(mutex_);
      if (settled_) return;
      settled_ = true;
      settle = std::move(settle_);
    }
    // The registry's reference may be the last but one; `self` keeps this alive to the end.
    auto self = this->shared_from_this();
    shared_->EndAsyncOp(this);
    settle(std::move(result));
  }

 protected:
  std::mutex mutex_;

 private:
  std::shared_ptr<WorkerShared> shared_;
  OnceFunction<void(Result)> settle_;  // guarded by mutex_
  bool settled_ = false;               // guarded by mutex_
};

// The implementation's share of an operation: given to the callback as userdata1 and taken back
// exactly once by it (the library calls every callback once, cancelled ones included).
template <typename Op>
void* ForLibrary(const std::shared_ptr<Op>& op) {
  return new std::shared_ptr<Op>(op);
}
template <typename Op>
std::shared_ptr<Op> FromLibrary(void* userdata) {
  std::unique_ptr<std::shared_ptr<Op>> share(static_cast<std::shared_ptr<Op>*>(userdata));
  return *share;
}

// Cancels an operation whose registering job is dropped without running (the device thread
// ended with the job still queued).
template <typename Op>
class Unregistered {
 public:
  explicit Unregistered(std::shared_ptr<Op> op) : op_(std::move(op)) {}
  Unregistered(Unregistered&&) noexcept = default;
  Unregistered& operator=(Unregistered&&) noexcept = default;
  ~Unregistered() {
    if (op_) op_->CancelForEndedThread();
  }
  std::shared_ptr<Op> Take() { return std::move(op_); }

 private:
  std::shared_ptr<Op> op_;
};

// ---- Work done

class WorkDoneOp final : public Operation<WorkDoneResult> {
 public:
  using Operation::Operation;

  static void OnCallback(WGPUQueueWorkDoneStatus status, WGPUStringView message, void* userdata1,
                         void* /*userdata2*/) {
    std::shared_ptr<WorkDoneOp> op = FromLibrary<WorkDoneOp>(userdata1);
    switch (status) {
      case WGPUQueueWorkDoneStatus_Success:
        op->Settle(std::nullopt);
        return;
      case WGPUQueueWorkDoneStatus_CallbackCancelled:
        op->Settle(std::string(msg::kOneshotCanceled));
        return;
      case WGPUQueueWorkDoneStatus_Error:
      case WGPUQueueWorkDoneStatus_Force32:
        break;
    }
    op->Settle(FormatErrorChain(zplatform::gpu::ToStringView(message)));
  }

  WGPUQueueWorkDoneCallbackInfo CallbackInfo() {
    WGPUQueueWorkDoneCallbackInfo info{};
    info.mode = WGPUCallbackMode_AllowSpontaneous;
    info.callback = &WorkDoneOp::OnCallback;
    info.userdata1 = ForLibrary(std::static_pointer_cast<WorkDoneOp>(shared_from_this()));
    return info;
  }

  void CancelForEndedThread() override { Settle(std::string(msg::kOneshotCanceled)); }
};

// ---- Map

// The map request's outcome and the callback's result can arrive in either order and on
// different threads (a refusal's callback fires inside the request call, before the job knows
// it refused); the map settles once both are known.
class MapOp final : public Operation<MapAsyncResult> {
 public:
  using Operation::Operation;

  static void OnCallback(WGPUMapAsyncStatus status, WGPUStringView message, void* userdata1,
                         void* /*userdata2*/) {
    FromLibrary<MapOp>(userdata1)->OnCallbackResult(
        status, std::string(zplatform::gpu::ToStringView(message)));
  }

  WGPUBufferMapCallbackInfo CallbackInfo() {
    WGPUBufferMapCallbackInfo info{};
    info.mode = WGPUCallbackMode_AllowSpontaneous;
    info.callback = &MapOp::OnCallback;
    info.userdata1 = ForLibrary(std::static_pointer_cast<MapOp>(shared_from_this()));
    return info;
  }

  // The request was accepted or refused on the device thread.
  void OnRequest(bool refused) {
    std::optional<MapAsyncResult> result;
    {
      std::lock_guard lock(mutex_);
      request_ = refused ? Request::kRefused : Request::kAccepted;
      result = ResultIfKnownLocked();
    }
    if (result) Settle(std::move(*result));
  }

  // A request refused at once on the script thread settles now, whatever the callback says.
  void OnRefusedAtOnce() { Settle(MapAsyncError{MapAsyncError::Kind::kOperation,
                                                std::string(msg::kMapRequestRefused)}); }

  void CancelForEndedThread() override {
    Settle(MapAsyncError{MapAsyncError::Kind::kCanceled, std::string(msg::kOneshotCanceled)});
  }

 private:
  enum class Request { kUnknown, kAccepted, kRefused };

  void OnCallbackResult(WGPUMapAsyncStatus status, std::string message) {
    std::optional<MapAsyncResult> result;
    {
      std::lock_guard lock(mutex_);
      status_ = status;
      message_ = std::move(message);
      result = ResultIfKnownLocked();
    }
    if (result) Settle(std::move(*result));
  }

  std::optional<MapAsyncResult> ResultIfKnownLocked() {
    if (request_ == Request::kUnknown || !status_) return std::nullopt;
    switch (*status_) {
      case WGPUMapAsyncStatus_Success:
        return MapAsyncResult();
      case WGPUMapAsyncStatus_CallbackCancelled:
        return MapAsyncError{MapAsyncError::Kind::kCanceled, std::string(msg::kOneshotCanceled)};
      case WGPUMapAsyncStatus_Error:
      case WGPUMapAsyncStatus_Aborted:
      case WGPUMapAsyncStatus_Force32:
        break;
    }
    // A refusal's details went to the error scopes as the job's error.
    if (request_ == Request::kRefused) {
      return MapAsyncError{MapAsyncError::Kind::kOperation, std::string(msg::kMapRequestRefused)};
    }
    return MapAsyncError{MapAsyncError::Kind::kAccess, message_};
  }

  Request request_ = Request::kUnknown;          // guarded by mutex_
  std::optional<WGPUMapAsyncStatus> status_;     // guarded by mutex_
  std::string message_;                          // guarded by mutex_
};

// Registers `op` for polling; false (the op cancelled, the loss reported) when the device
// thread has ended and nothing would ever poll for it.
template <typename Op>
bool Begin(DeviceWorker& worker, const std::shared_ptr<Op>& op) {
  if (worker.shared()->BeginAsyncOp(op)) {
    // The registration woke the device thread: nothing in front of the request is held.
    worker.RingHeld();
    return true;
  }
  op->CancelForEndedThread();
  worker.ReportError(kCurrentScopes, GPUError::Lost(LostReason::kUnknown));
  return false;
}

}  // namespace

void OnSubmittedWorkDone(DeviceWorker& worker, WGPUQueue queue, WorkDoneSettle settle) {
  auto op = std::make_shared<WorkDoneOp>(worker.shared(), std::move(settle));
  if (!Begin(worker, op)) return;
  if (worker.IsIdleBeforePost()) {
    wgpuQueueOnSubmittedWorkDone(queue, op->CallbackInfo());
    return;
  }
  worker.PostWithSnapshot([queue = NewRef(queue),
                           pending = Unregistered<WorkDoneOp>(op)]() mutable
                          -> std::optional<GPUError> {
    std::shared_ptr<WorkDoneOp> op = pending.Take();
    wgpuQueueOnSubmittedWorkDone(queue.get(), op->CallbackInfo());
    return std::nullopt;
  });
  // Nothing but the device thread's poll settles the promise: its request is not held.
  worker.RingHeld();
}

std::string_view MapStateText(MapState state) {
  switch (state) {
    case MapState::kUnmapped:
      return msg::kMapStateUnmapped;
    case MapState::kPending:
      return msg::kMapStatePending;
    case MapState::kMapped:
      return msg::kMapStateMapped;
  }
  return msg::kMapStateUnmapped;
}

std::optional<MapMode> MapModeOf(uint32_t mode) {
  switch (mode & 3u) {
    case 1u:
      return MapMode::kRead;
    case 2u:
      return MapMode::kWrite;
    default:
      return std::nullopt;
  }
}

void MapAsync(DeviceWorker& worker, WGPUBuffer buffer, BufferMapping& mapping, uint32_t mode,
              uint64_t offset, std::optional<uint64_t> size, MapSettle settle) {
  ++mapping.maps_in_flight;
  const std::optional<MapMode> map_mode = MapModeOf(mode);
  if (!map_mode) {
    settle(MapAsyncError{MapAsyncError::Kind::kOperation, std::string(msg::kBadMapMode)});
    return;
  }
  mapping.state = MapState::kPending;
  const WGPUMapMode wgpu_mode = *map_mode == MapMode::kRead ? WGPUMapMode_Read : WGPUMapMode_Write;
  const size_t map_size = size ? static_cast<size_t>(*size) : WGPU_WHOLE_MAP_SIZE;

  auto op = std::make_shared<MapOp>(worker.shared(), std::move(settle));
  if (!Begin(worker, op)) return;
  if (worker.IsIdleBeforePost()) {
    std::optional<ImplError> error;
    {
      ErrorCapture capture;
      wgpuBufferMapAsync(buffer, wgpu_mode, static_cast<size_t>(offset), map_size,
                         op->CallbackInfo());
      error = capture.Take();
    }
    if (!error) {
      op->OnRequest(false);
      return;
    }
    ReportInline(worker, InlineOp::kMapAsync, std::move(error));
    op->OnRefusedAtOnce();
    return;
  }
  worker.PostWithSnapshot([buffer = NewRef(buffer), wgpu_mode, offset, map_size,
                           pending = Unregistered<MapOp>(op)]() mutable
                          -> std::optional<GPUError> {
    std::shared_ptr<MapOp> op = pending.Take();
    std::optional<ImplError> error;
    {
      ErrorCapture capture;
      wgpuBufferMapAsync(buffer.get(), wgpu_mode, static_cast<size_t>(offset), map_size,
                         op->CallbackInfo());
      error = capture.Take();
    }
    op->OnRequest(error.has_value());
    if (!error) return std::nullopt;
    return MapImplError(ErrorRule::kDevice, *error);
  });
  worker.RingHeld();
}

void FinishMapAsync(const MapAsyncResult& result, MapMode requested, BufferMapping& mapping) {
  if (mapping.maps_in_flight > 0) --mapping.maps_in_flight;
  if (!result) {
    mapping.state = MapState::kMapped;
    mapping.mode = requested;
    return;
  }
  if (mapping.state == MapState::kPending && mapping.maps_in_flight == 0) {
    mapping.state = MapState::kUnmapped;
  }
}

std::function<void()> InstancePoll(WGPUInstance instance) {
  auto held = std::make_shared<zplatform::gpu::InstanceHandle>(NewRef(instance));
  return [held] { wgpuInstanceProcessEvents(held->get()); };
}

}  // namespace kestrine

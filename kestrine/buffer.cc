// GPUBuffer: creation, mapping, the views of a mapping, unmap, destroy and release.
//
// Views of a WRITE mapping alias the implementation's mapped memory. That memory must stay
// mapped while a view can reach it, so:
//   - each such view's backing store holds a reference of its own to the implementation's
//     buffer: the record's release (the wrapper was collected) does not end the mapping while
//     the script still holds a view;
//   - unmap and destroy, which do end the mapping, detach every view first, on the script
//     thread;
//   - a backing store's deleter may run on any thread, so it only sends its reference to the
//     script thread, where it is released through the device thread's route;
//   - getMappedRange waits for the device thread when it is busy, so that no unmap or destroy of
//     the buffer is still queued behind the view it hands out.
//
// Map state (this build's choice where the WebGPU rules leave it open): mapAsync makes the
// buffer "pending"; success makes it "mapped"; a request that is refused, aborted or cancelled
// puts back the state the buffer had before the call, unless something changed the state since
// (a later request, a completed map, an unmap), in which case that change stands. A "pending"
// that no request in flight holds any more reads "unmapped".
#include "kestrine/buffer.h"

#include <v8-isolate.h>
#include <v8-local-handle.h>
#include <v8-object.h>
#include <v8-primitive.h>

#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>

#include "kestrine/buffer_messages.h"
#include "kestrine/class_table.h"
#include "kestrine/device.h"
#include "kestrine/device_entries.h"
#include "kestrine/error_sink_capture.h"
#include "kestrine/glue.h"
#include "kestrine/messages.h"
#include "kestrine/release.h"
#include "kestrine/resources_gen.h"
#include "kestrine/worker_handles.h"
#include "platform/gpu/string_view.h"
#include "runtime/async_op.h"
#include "runtime/runtime.h"

namespace kestrine {
namespace buffer {

GPUBuffer::~GPUBuffer() {
  if (worker != nullptr && handle) DropBuffer(*worker, std::move(handle));
}

namespace {

// Buffers whose mapAsync is in flight, held by their script objects so that a buffer the script
// no longer reaches is not released (which would abort the map) before its promise settles. Per
// runtime; the store drops them with the runtime, before the isolate goes.
struct MapHolds {
  uint64_t next = 0;
  std::unordered_map<uint64_t, v8::Global<v8::Object>> objects;
};

uint64_t Hold(zrt::Runtime& runtime, v8::Local<v8::Object> object) {
  MapHolds* holds = runtime.state().TryGet<MapHolds>();
  if (holds == nullptr) holds = &runtime.state().Put(MapHolds{});
  const uint64_t id = ++holds->next;
  holds->objects.emplace(id, v8::Global<v8::Object>(runtime.isolate(), object));
  return id;
}

// The held object, no longer held; empty when there is none.
v8::Local<v8::Object> Unhold(zrt::Runtime& runtime, uint64_t id) {
  MapHolds* holds = runtime.state().TryGet<MapHolds>();
  if (holds == nullptr) return {};
  auto it = holds->objects.find(id);
  if (it == holds->objects.end()) return {};
  v8::Local<v8::Object> object = it->second.Get(runtime.isolate());
  holds->objects.erase(it);
  return object;
}

// ---- Views of a WRITE mapping

// What a view's backing store owns: its reference to the buffer, and the way back to the script
// thread for it.
struct ViewLease {
  zplatform::gpu::BufferHandle buffer;
  std::weak_ptr<DeviceWorker> worker;
  std::shared_ptr<TaskSpawner> spawner;
};

// The backing store's deleter: any thread.
void ReturnLease(void* /*data*/, size_t /*length*/, void* deleter_data) {
  std::unique_ptr<ViewLease> lease(static_cast<ViewLease*>(deleter_data));
  std::shared_ptr<TaskSpawner> spawner = std::move(lease->spawner);
  if (spawner == nullptr) return;
  // Dropped unrun once the runtime is gone; the device thread has been joined by then, so the
  // reference may go wherever that happens.
  spawner->Spawn([lease = std::move(lease)]() mutable {
    if (std::shared_ptr<DeviceWorker> worker = lease->worker.lock()) {
      DropBuffer(*worker, std::move(lease->buffer));
    }
  });
}

v8::Local<v8::ArrayBuffer> NewWriteView(v8::Isolate* isolate, GPUBuffer& buffer, void* data,
                                        size_t length) {
  v8::Local<v8::ArrayBuffer> view;
  if (length == 0) {
    // Aliases nothing; listed all the same, so unmap detaches it like the others.
    view = v8::ArrayBuffer::New(isolate, 0);
  } else {
    auto lease = std::make_unique<ViewLease>(
        ViewLease{NewRef(buffer.raw()), buffer.worker, buffer.worker->spawner()});
    std::unique_ptr<v8::BackingStore> store =
        v8::ArrayBuffer::NewBackingStore(data, length, &ReturnLease, lease.release());
    view = v8::ArrayBuffer::New(isolate, std::move(store));
  }
  buffer.mapped_views.emplace_back(isolate, view);
  if (buffer.device_views) buffer.device_views->Add(isolate, view);
  return view;
}

v8::Local<v8::ArrayBuffer> NewReadCopy(v8::Isolate* isolate, const void* data, size_t length) {
  std::unique_ptr<v8::BackingStore> store = v8::ArrayBuffer::NewBackingStore(isolate, length);
  if (length > 0) std::memcpy(store->Data(), data, length);
  return v8::ArrayBuffer::New(isolate, std::move(store));
}

void DetachViews(v8::Isolate* isolate, GPUBuffer& buffer) {
  if (buffer.mapped_views.empty()) return;
  v8::HandleScope handles(isolate);
  std::vector<v8::Global<v8::ArrayBuffer>> views = std::move(buffer.mapped_views);
  buffer.mapped_views.clear();
  for (v8::Global<v8::ArrayBuffer>& held : views) {
    v8::Local<v8::ArrayBuffer> view = held.Get(isolate);
    if (view->IsDetachable()) view->Detach();
    held.Reset();
  }
}

// ---- Errors

zrt::OpError OperationError(std::string message) {
  return zrt::OpError::Dom(msg::kOperationError, std::move(message));
}

zrt::OpError ToOpError(const MapAsyncError& error) {
  switch (error.kind) {
    case MapAsyncError::Kind::kCanceled:
      return zrt::OpError::Generic(error.message);
    case MapAsyncError::Kind::kAccess:
    case MapAsyncError::Kind::kOperation:
      return OperationError(error.message);
  }
  return zrt::OpError::Generic(error.message);
}

// ---- Map state

struct MapRequest {
  MapMode mode = MapMode::kNone;
  MapState before = MapState::kUnmapped;
  uint64_t change = 0;  // map_changes as the request made it
  uint64_t unmaps = 0;  // unmaps when it was made
};

void FinishMap(GPUBuffer& buffer, const MapAsyncResult& result, const MapRequest& request) {
  BufferMapping& mapping = buffer.mapping;
  if (mapping.maps_in_flight > 0) --mapping.maps_in_flight;
  if (!result) {
    // A map that completes after a later unmap was issued (posted behind a busy device thread)
    // is ended by that unmap.
    if (buffer.unmaps == request.unmaps) {
      mapping.state = MapState::kMapped;
      mapping.mode = request.mode;
      ++buffer.map_changes;
    }
    return;
  }
  if (buffer.map_changes == request.change) mapping.state = request.before;
  if (mapping.state == MapState::kPending && mapping.maps_in_flight == 0) {
    mapping.state = MapState::kUnmapped;
  }
}

// ---- Members

uint64_t Size(Call& /*call*/, GPUBuffer& buffer) { return buffer.size; }
uint32_t Usage(Call& /*call*/, GPUBuffer& buffer) { return buffer.usage; }
std::string_view MapStateOf(Call& /*call*/, GPUBuffer& buffer) {
  return MapStateText(buffer.mapping.state);
}

void MapAsyncBody(Call& call, GPUBuffer& buffer, uint32_t mode, uint64_t offset,
                  std::optional<uint64_t> size, zrt::PendingPromise pending) {
  const std::optional<MapMode> requested = MapModeOf(mode);
  if (!requested) {
    std::move(pending).Settle([](zrt::Settlement& settlement) {
      settlement.Reject(OperationError(std::string(msg::kBadMapMode)));
    });
    return;
  }
  MapRequest request{*requested, buffer.mapping.state, ++buffer.map_changes, buffer.unmaps};
  const uint64_t hold = Hold(call.runtime(), call.info().This());
  MapAsync(*buffer.worker, buffer.raw(), buffer.mapping, mode, offset, size,
           [pending = std::move(pending), hold, request](MapAsyncResult result) mutable {
             std::move(pending).Settle([result = std::move(result), hold,
                                        request](zrt::Settlement& settlement) {
               v8::HandleScope handles(settlement.isolate());
               v8::Local<v8::Object> object = Unhold(settlement.runtime(), hold);
               if (GPUBuffer* held = object.IsEmpty() ? nullptr : Unwrap<GPUBuffer>(object)) {
                 FinishMap(*held, result, request);
               }
               if (!result) {
                 settlement.Resolve(v8::Null(settlement.isolate()));
               } else {
                 settlement.Reject(ToOpError(*result));
               }
             });
           });
}

Outcome<v8::Local<v8::Value>> GetMappedRange(Call& call, GPUBuffer& buffer, uint64_t offset,
                                             std::optional<uint64_t> size) {
  // An unmap or destroy still queued on the device thread would end the mapping behind the
  // view handed out here.
  if (!buffer.worker->IsIdle()) buffer.worker->Drain();
  // The library checks exactly the range the view will cover.
  const uint64_t length = size ? *size : (offset < buffer.size ? buffer.size - offset : 0);
  const size_t range = static_cast<size_t>(length);
  const void* data = nullptr;
  void* writable = nullptr;
  {
    // The library reports nothing here but a null range; an error it might raise all the same
    // belongs to the refusal, not to the scopes.
    ErrorCapture capture;
    if (buffer.mapping.mode == MapMode::kWrite) {
      writable = wgpuBufferGetMappedRange(buffer.raw(), static_cast<size_t>(offset), range);
      data = writable;
    } else {
      data = wgpuBufferGetConstMappedRange(buffer.raw(), static_cast<size_t>(offset), range);
    }
    (void)capture.Take();
  }
  if (data == nullptr) {
    if (wgpuBufferGetMapState(buffer.raw()) != WGPUBufferMapState_Mapped) {
      return OperationError(std::string(msg::kBufferNotMapped));
    }
    return OperationError(msg::MappedRangeRefused(offset, length));
  }
  if (writable != nullptr) {
    return v8::Local<v8::Value>(
        NewWriteView(call.isolate(), buffer, writable, static_cast<size_t>(length)));
  }
  return v8::Local<v8::Value>(NewReadCopy(call.isolate(), data, static_cast<size_t>(length)));
}

Outcome<v8::Local<v8::Value>> Unmap(Call& call, GPUBuffer& buffer) {
  DetachViews(call.isolate(), buffer);
  DeviceWorker& worker = *buffer.worker;
  if (worker.IsIdle()) {
    std::optional<ImplError> error;
    {
      ErrorCapture capture;
      wgpuBufferUnmap(buffer.raw());
      error = capture.Take();
    }
    if (error) return OperationError(error->message);
  } else {
    worker.PostWithSnapshot([raw = NewRef(buffer.raw())]() -> std::optional<GPUError> {
      ErrorCapture capture;
      wgpuBufferUnmap(raw.get());
      std::optional<ImplError> error = capture.Take();
      if (!error) return std::nullopt;
      return MapImplError(ErrorRule::kDevice, *error);
    });
  }
  buffer.mapping.state = MapState::kUnmapped;
  ++buffer.unmaps;
  ++buffer.map_changes;
  return v8::Local<v8::Value>(v8::Undefined(call.isolate()));
}

void Destroy(BindingState& state, GPUBuffer& buffer) {
  buffer.destroyed = true;
  DetachViews(state.runtime().isolate(), buffer);
  DestroyBuffer(*buffer.worker, buffer.raw());
}

// Detaching a view can deoptimise code (the engine's detach protector), which a fast call must
// not cause: a buffer with views takes the general form instead.
bool HasMappedViews(GPUBuffer& buffer) { return !buffer.mapped_views.empty(); }

// ---- createBuffer

// Usage bits the library knows end below this; a mask reaching it is handed over as empty
// usage, which the library refuses, while the record keeps the script's value.
constexpr uint32_t kBufferUsageLimit = 0x1000;

Outcome<std::unique_ptr<GPUBuffer>> CreateBuffer(Call& /*call*/, device::GPUDevice& device,
                                                 GPUBufferDescriptor descriptor) {
  if (descriptor.mappedAtCreation && descriptor.size % 4 != 0) {
    return zrt::OpError::Range(std::string(msg::kMappedAtCreationSize));
  }
  WGPUBufferDescriptor core{};
  if (!descriptor.label.empty()) core.label = zplatform::gpu::ToWgpuStringView(descriptor.label);
  core.usage = descriptor.usage < kBufferUsageLimit ? descriptor.usage : 0;
  core.size = descriptor.size;
  core.mappedAtCreation = descriptor.mappedAtCreation ? 1 : 0;
  std::optional<ImplError> error;
  zplatform::gpu::BufferHandle handle;
  bool stand_in = false;
  {
    ErrorCapture capture;
    handle.reset(wgpuDeviceCreateBuffer(device.raw(), &core));
    if (!handle) {
      stand_in = true;
      // The library gives no buffer at all for a mapping it cannot allocate; an invalid one
      // stands in, so that the script's object works like any other invalid buffer.
      core.mappedAtCreation = 0;
      handle.reset(wgpuDeviceCreateErrorBuffer(device.raw(), &core));
    }
    error = capture.Take();
  }
  // A stand-in is invalid even when the library raised nothing.
  const bool created = !error.has_value() && !stand_in;
  ReportInline(*device.worker, InlineOp::kCreateBuffer, std::move(error));

  auto buffer = std::make_unique<GPUBuffer>();
  buffer->created = created;
  buffer->label = std::move(descriptor.label);
  buffer->handle = std::move(handle);
  buffer->size = descriptor.size;
  buffer->usage = descriptor.usage;
  buffer->worker = device.worker;
  buffer->device_views = device.mapped_views;
  if (descriptor.mappedAtCreation && core.mappedAtCreation != 0) {
    buffer->mapping.state = MapState::kMapped;
    buffer->mapping.mode = MapMode::kWrite;
  }
  return buffer;
}

}  // namespace
}  // namespace buffer

const ClassDef& GPUBufferClass() {
  using namespace buffer;  // NOLINT: the bodies of this block
  static const ClassDef kDef{
      ClassId::kGPUBuffer,
      {LabelGetter<GPUBuffer>(), LabelSetter(), Getter<&Size>("size"), Getter<&Usage>("usage"),
       Getter<&MapStateOf>("mapState"),
       AsyncMethod<&MapAsyncBody, Arg<&ConvertUnsignedLong<kEnforceRange>>,
                   Arg<&ConvertUnsignedLongLong<kNoIntOptions>>,
                   Arg<&ConvertOptional<uint64_t, &ConvertUnsignedLongLong<kNoIntOptions>>>>(
           "mapAsync", {.required = 1}),
       // Its native operation takes the script scope first: the arguments count from 1.
       Method<&GetMappedRange, Arg<&ConvertUnsignedLongLong<kNoIntOptions>>,
              Arg<&ConvertOptional<uint64_t, &ConvertUnsignedLongLong<kNoIntOptions>>>>(
           "getMappedRange", {.first_argument = 1}),
       Method<&Unmap>("unmap"), FastMethodUnless<&Destroy, &HasMappedViews>("destroy")}};
  return kDef;
}

EntryDef CreateBufferEntry() {
  return Method<&buffer::CreateBuffer, Arg<&ConvertGPUBufferDescriptor>>("createBuffer",
                                                                        {.required = 1});
}

}  // namespace kestrine

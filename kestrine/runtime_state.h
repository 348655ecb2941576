// Per-runtime records of the binding and same-object caches.
//
// The runtime's state store keeps one value per type: storing a record of a type that already
// has one replaces it and drops the old one at once. The WebGPU instance is stored only by the
// first adapter request, so a runtime keeps one instance for its whole life; the three records of
// `op_create_gpu` are in place before any object that reads them can exist.
//
// A `CachedObject` backs the same-object attributes (`adapter.limits`, `device.features`,
// `gpu.wgslLanguageFeatures`, ...): empty when its owner is made, filled by the first read, never
// emptied while the owner lives. Script thread only.
#pragma once

#include <v8-function.h>
#include <v8-local-handle.h>
#include <v8-persistent-handle.h>
#include <v8-primitive.h>

#include <memory>
#include <utility>

#include "platform/gpu/handle.h"

namespace zrt {
class Runtime;
}

namespace kestrine {

// A strong handle filled at most once; its owner's release gives it up. Records are released
// before their isolate is disposed (the release queue drains at teardown), so the reset always
// finds the isolate alive.
class CachedObject {
 public:
  CachedObject() = default;
  CachedObject(CachedObject&&) noexcept = default;
  CachedObject& operator=(CachedObject&&) noexcept = default;

  bool empty() const { return handle_.IsEmpty(); }

  // The cached object, made by `make` on the first call; `make` must not read this cache.
  template <typename Make>
  v8::Local<v8::Object> Get(v8::Isolate* isolate, Make&& make) {
    if (handle_.IsEmpty()) {
      v8::Local<v8::Object> made = make();
      handle_.Reset(isolate, made);
      return made;
    }
    return handle_.Get(isolate);
  }

 private:
  v8::Global<v8::Object> handle_;
};

// The WebGPU implementation's global state, shared by every binding object of the runtime; the
// last reference releases it. Safe to share with device threads.
using InstanceRef = std::shared_ptr<const zplatform::gpu::InstanceHandle>;

// Per-runtime records (type names as the state store knows them).
struct WebGpuInstance {
  InstanceRef instance;
};

// The WebIDL brand symbol and the web extension's `setEventTargetData`, with which every new
// `GPUDevice` is made an event target.
struct EventTargetSetup {
  v8::Global<v8::Value> brand;
  v8::Global<v8::Value> set_event_target_data;
};

// The `GPUUncapturedErrorEvent` class, for "uncapturederror" dispatch.
struct ErrorEventClass {
  v8::Global<v8::Value> value;
};

// The `GPUPipelineError` class, for rejected asynchronous pipeline creations.
struct PipelineErrorClass {
  v8::Global<v8::Value> value;
};

}  // namespace kestrine

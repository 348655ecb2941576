/*
 * Takes a script from an adapter request to a wrapped adapter, and from there to a device. A
 * request finds or makes the runtime's shared instance, tries the allowed back ends in order and
 * settles its promise with the first adapter found, or with null. The adapter's record shares
 * ownership of the instance and holds the objects its attributes return. Both request bodies do
 * their work before they settle the promise, so the settlement closures carry finished results
 * only.
 */
#include "kestrine/adapter.h"

#include <cstdio>
#include <utility>

#include "kestrine/adapter_info.h"
#include "kestrine/adapter_options.h"
#include "kestrine/backend_set.h"
#include "kestrine/class_table.h"
#include "kestrine/device_messages.h"
#include "kestrine/glue.h"
#include "kestrine/lib.h"
#include "kestrine/limits_object.h"
#include "kestrine/supported_features.h"
#include "platform/gpu/instance.h"
#include "runtime/runtime.h"

namespace kestrine::adapter {
namespace {

// The runtime's one instance, made by the first request: the one start-up kept (the adapter
// probe's, with the driver loaded already) when there is one.
InstanceRef InstanceOf(zrt::Runtime& runtime) {
  // Later requests find the instance in the runtime's state, so adapters from separate requests
  // hold the same one.
  if (auto* state = runtime.state().TryGet<WebGpuInstance>()) return state->instance;
  zplatform::gpu::InstanceHandle kept = zplatform::gpu::TakeKeptInstance();
  if (!kept) {
    auto made = zplatform::gpu::CreateInstance();
    // Nothing has been stored at this point, so after a failed creation the next request tries
    // again.
    if (!made.ok()) return nullptr;
    kept = std::move(made).value();
  }
  // One reference goes into the runtime's state and one to the caller; the handle lives until the
  // state and the adapters that share it have let go.
  auto instance = std::make_shared<const zplatform::gpu::InstanceHandle>(std::move(kept));
  runtime.state().Put(WebGpuInstance{instance});
  return instance;
}

}  // namespace

// Complaints about the back-end set go to stderr and do not end the request: unknown names are
// only reported, and an empty set runs through the loop without a pass and gives null.
std::unique_ptr<GPUAdapter> RequestAdapter(zrt::Runtime& runtime,
                                           const GPURequestAdapterOptions& options) {
  const BackendSet backends = BackendSetFromEnvironment();
  for (const std::string& name : backends.unknown) {
    std::fprintf(stderr, "%s\n", msg::UnknownBackend(name).c_str());
  }
  if (backends.empty()) std::fprintf(stderr, "%s\n", std::string(msg::kNoBackend).c_str());

  // Comes before the feature level check, so a request refused for its level still leaves an
  // instance in the runtime's state.
  InstanceRef instance = InstanceOf(runtime);
  if (instance == nullptr) return nullptr;
  // The level is only checked: this implementation's core level serves both.
  if (options.featureLevel != "core" && options.featureLevel != "compatibility") return nullptr;
  zplatform::gpu::AdapterPreferences preferences{DawnPowerPreferenceOf(options.powerPreference),
                                                 options.forceFallbackAdapter};
  // The first success wins. A back end that fails is passed over and its error dropped, so the
  // caller learns only that no adapter was found.
  for (zplatform::gpu::Backend backend : backends.InOrder()) {
    auto found = zplatform::gpu::RequestAdapter(instance->get(), backend, preferences);
    if (!found.ok()) continue;
    auto adapter = std::make_unique<GPUAdapter>();
    // `instance` is declared before `handle` in GPUAdapter, and members are destroyed in reverse
    // order, so the adapter's handle goes before its reference to the instance.
    adapter->instance = instance;
    adapter->handle = std::move(found).value();
    return adapter;
  }
  return nullptr;
}

}  // namespace kestrine::adapter

// ---- The GPUAdapter class and GPU.requestAdapter ---------------------------------------------

namespace kestrine::adapter {
namespace {

void RequestAdapterBody(Call& call, GPU& /*gpu*/, GPURequestAdapterOptions options,
                        zrt::PendingPromise pending) {
  // Held by a shared_ptr so that the closure below can be copied, which a captured unique_ptr
  // would forbid.
  std::shared_ptr<GPUAdapter> adapter = RequestAdapter(call.runtime(), options);
  std::move(pending).Settle([adapter = std::move(adapter)](zrt::Settlement& s) mutable {
    if (!adapter) {
      s.Resolve(v8::Null(s.isolate()));
      return;
    }
    // A shared_ptr cannot give up its object, so the record is moved into a new unique_ptr for
    // Wrap. The source is left with a null `info` and must not be wrapped again.
    auto record = std::make_unique<GPUAdapter>(std::move(*adapter));
    s.Resolve(Wrap(s.runtime(), std::move(record)));
  });
}

void RequestDeviceBody(Call& call, GPUAdapter& adapter, GPUDeviceDescriptor descriptor,
                       zrt::PendingPromise pending) {
  Outcome<v8::Local<v8::Object>> result = RequestDevice(call, adapter, descriptor);
  if (!result.ok()) {
    // The error moves into the closure, as `result` ends with this call.
    std::move(pending).Settle(
        [error = std::move(result.error())](zrt::Settlement& s) { s.Reject(error); });
    return;
  }
  // A Local is valid only within its handle scope, so a Global keeps the device until the promise
  // settles. Global is move-only; the shared_ptr makes the closure copyable.
  auto device = std::make_shared<v8::Global<v8::Object>>(call.isolate(), result.value());
  std::move(pending).Settle([device](zrt::Settlement& s) {
    s.Resolve(device->Get(s.isolate()));
    // Gives up the strong reference once the promise has the object; otherwise the device would
    // stay reachable for as long as the closure lives.
    device->Reset();
  });
}

// Unlike `features` and `limits`, this cached object sits in a holder behind a shared_ptr, so
// whoever shares the holder shares the object too.
v8::Local<v8::Value> InfoOf(Call& call, GPUAdapter& adapter) {
  return adapter.info->object.Get(call.isolate(), [&] {
    return MakeAdapterInfoObject(call.runtime(), adapter.raw());
  });
}

v8::Local<v8::Value> FeaturesOf(Call& call, GPUAdapter& adapter) {
  return adapter.features.Get(call.isolate(), [&] {
    return MakeAdapterFeaturesObject(call.runtime(), adapter.raw());
  });
}

v8::Local<v8::Value> LimitsOf(Call& call, GPUAdapter& adapter) {
  return adapter.limits.Get(call.isolate(), [&] {
    return MakeLimitsObject(call.runtime(), zwebgpu::AdapterLimits(adapter.raw()));
  });
}

}  // namespace
}  // namespace kestrine::adapter

namespace kestrine {

// Kept out of the class table below because its body takes a GPU as receiver, not a GPUAdapter.
EntryDef RequestAdapterEntry() {
  return AsyncMethod<&adapter::RequestAdapterBody, Arg<&ConvertGPURequestAdapterOptions>>(
      "requestAdapter");
}

// The table is built on the first call, and later calls return the same reference.
const ClassDef& GPUAdapterClass() {
  static const ClassDef kDef{
      ClassId::kGPUAdapter,
      {Getter<&adapter::InfoOf>("info"), Getter<&adapter::FeaturesOf>("features"),
       Getter<&adapter::LimitsOf>("limits"),
       AsyncMethod<&adapter::RequestDeviceBody, Arg<&ConvertGPUDeviceDescriptor>>(
           "requestDevice")}};
  return kDef;
}

}  // namespace kestrine

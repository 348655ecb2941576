#include "kestrine/adapter.h"

#include <cstdio>
#include <utility>

#include "kestrine/backend_set.h"
#include "kestrine/device_messages.h"
#include "platform/gpu/instance.h"
#include "runtime/runtime.h"

namespace kestrine::adapter {
namespace {

// The runtime's one instance, made by the first request.
InstanceRef InstanceOf(zrt::Runtime& runtime) {
  if (auto* state = runtime.state().TryGet<WebGpuInstance>()) return state->instance;
  auto made = zplatform::gpu::CreateInstance();
  if (!made.ok()) return nullptr;
  auto instance = std::make_shared<const zplatform::gpu::InstanceHandle>(std::move(made).value());
  runtime.state().Put(WebGpuInstance{instance});
  return instance;
}

}  // namespace

std::unique_ptr<GPUAdapter> RequestAdapter(zrt::Runtime& runtime, const AdapterRequest& request) {
  const BackendSet backends = BackendSetFromEnvironment();
  for (const std::string& name : backends.unknown) {
    std::fprintf(stderr, "%s\n", msg::UnknownBackend(name).c_str());
  }
  if (backends.empty()) std::fprintf(stderr, "%s\n", std::string(msg::kNoBackend).c_str());

  InstanceRef instance = InstanceOf(runtime);
  if (instance == nullptr) return nullptr;
  if (request.feature_level != "core" && request.feature_level != "compatibility") {
    return nullptr;
  }
  zplatform::gpu::AdapterPreferences preferences{request.power_preference,
                                                 request.force_fallback_adapter};
  for (zplatform::gpu::Backend backend : backends.InOrder()) {
    auto found = zplatform::gpu::RequestAdapter(instance->get(), backend, preferences);
    if (!found.ok()) continue;
    auto adapter = std::make_unique<GPUAdapter>();
    adapter->instance = instance;
    adapter->handle = std::move(found).value();
    return adapter;
  }
  return nullptr;
}

}  // namespace kestrine::adapter

// ---- The GPUAdapter class and GPU.requestAdapter ---------------------------------------------

#include "kestrine/class_table.h"
#include "kestrine/glue.h"
#include "kestrine/lib.h"
#include "kestrine/pending_entries.h"

namespace kestrine::adapter {
namespace {

// Until the dictionaries' converters land: every member at its default.
Converted<AdapterRequest> ConvertAdapterRequest(ConvScope&, v8::Local<v8::Value>, Prefix,
                                                const ErrorContext&) {
  return AdapterRequest{};
}
Converted<DeviceRequest> ConvertDeviceRequest(ConvScope&, v8::Local<v8::Value>, Prefix,
                                              const ErrorContext&) {
  return DeviceRequest{};
}

void RequestAdapterBody(Call& call, GPU& /*gpu*/, AdapterRequest request,
                        zrt::PendingPromise pending) {
  std::shared_ptr<GPUAdapter> adapter = RequestAdapter(call.runtime(), request);
  std::move(pending).Settle([adapter = std::move(adapter)](zrt::Settlement& s) mutable {
    if (!adapter) {
      s.Resolve(v8::Null(s.isolate()));
      return;
    }
    auto record = std::make_unique<GPUAdapter>(std::move(*adapter));
    s.Resolve(Wrap(s.runtime(), std::move(record)));
  });
}

zrt::OpError ErrorOf(const RequestDeviceError& error) {
  switch (error.kind) {
    case RequestDeviceError::Kind::kRequiredFeaturesNotASubset:
      return zrt::OpError::Type(error.message);
    case RequestDeviceError::Kind::kInvalidLimits:
      return zrt::OpError{"InvalidData", error.message};
    case RequestDeviceError::Kind::kHostPolicy:
    case RequestDeviceError::Kind::kDevice:
      break;
  }
  return zrt::OpError::Dom("OperationError", error.message);
}

void RequestDeviceBody(Call& call, GPUAdapter& adapter, DeviceRequest request,
                       zrt::PendingPromise pending) {
  RequestDeviceResult result = RequestDevice(call, adapter, request);
  if (result.error) {
    std::move(pending).Settle(
        [error = ErrorOf(*result.error)](zrt::Settlement& s) { s.Reject(error); });
    return;
  }
  auto device = std::make_shared<v8::Global<v8::Object>>(call.isolate(), result.device);
  std::move(pending).Settle([device](zrt::Settlement& s) {
    s.Resolve(device->Get(s.isolate()));
    device->Reset();
  });
}

}  // namespace
}  // namespace kestrine::adapter

namespace kestrine {

EntryDef RequestAdapterEntry() {
  return AsyncMethod<&adapter::RequestAdapterBody, Arg<&adapter::ConvertAdapterRequest>>(
      "requestAdapter");
}

const ClassDef& GPUAdapterClass() {
  static const ClassDef kDef{
      ClassId::kGPUAdapter,
      {pending::Get("info"), pending::Get("features"), pending::Get("limits"),
       AsyncMethod<&adapter::RequestDeviceBody, Arg<&adapter::ConvertDeviceRequest>>(
           "requestDevice")}};
  return kDef;
}

}  // namespace kestrine

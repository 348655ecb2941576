// The GPUDevice class: its record's release, its attributes and methods, the lost info, the
// script-side objects of a device (event target, lost promise, "uncapturederror"), and the two
// capture ops.
#include "kestrine/device.h"

#include <v8-function.h>
#include <v8-isolate.h>
#include <v8-primitive.h>

#include <cstdio>
#include <mutex>
#include <utility>

#include "kestrine/class_table.h"
#include "kestrine/device_entries.h"
#include "kestrine/device_lost.h"
#include "kestrine/device_messages.h"
#include "kestrine/device_objects.h"
#include "kestrine/messages.h"
#include "kestrine/adapter_info.h"
#include "kestrine/limits_object.h"
#include "kestrine/supported_features.h"
#include "kestrine/webidl_enum.h"
#include "platform/gpu/future_wait.h"
#include "runtime/op.h"
#include "runtime/runtime.h"

namespace kestrine {

namespace device {

// Defines what script sees as a device, and how the native side reports back to it. GPUDeviceClass
// assembles the class from the bodies here and from entries supplied by the other object families.
// Attribute bodies return objects cached in the device record, while error scopes, destruction and
// submitted work go through the record's worker. In the other direction, LostResolver settles the
// `lost` promise and DeviceObjectTarget turns a native error into a script event. Both error
// paths, the event and popErrorScope, build their script error with the runtime's exception
// factory.
GPUDevice::~GPUDevice() {
  // A record with a worker clears its error scopes and then gives the device handle away to
  // ReleaseDevice, together with the worker. A record without one still owns the handle and closes
  // it on the spot.
  if (worker) {
    worker->error_sink().ClearScopes();
    ReleaseDevice(*worker, std::move(device));
  } else {
    device.Close();
  }
  // Undoes the charge made by ChargeExternalMemory, and only if there was one. Both places must
  // use the same constant, or V8's external total drifts with each device. This calls into V8,
  // which a finalizer may not do but a deferred release may.
  if (charged_isolate != nullptr) {
    charged_isolate->AdjustAmountOfExternalAllocatedMemory(-kDeviceExternalCharge);
  }
}

// The record of a GPUDeviceLostInfo.
struct GPUDeviceLostInfo {
  static constexpr ClassId kClassId = ClassId::kGPUDeviceLostInfo;
  // Stays kUnknown until LostResolver fills it in, before the object is wrapped. The message needs
  // no field because it is one fixed text for all reasons.
  LostReason reason = LostReason::kUnknown;
};

}  // namespace device

// Tells V8 that a small wrapper keeps a large amount of memory outside the heap alive, so
// collections come sooner. Call it once per record: a second call would add the charge again,
// while the destructor subtracts it once.
void ChargeExternalMemory(v8::Isolate* isolate, device::GPUDevice& device) {
  isolate->AdjustAmountOfExternalAllocatedMemory(kDeviceExternalCharge);
  device.charged_isolate = isolate;
}

// Turns a plain device object into an event target in two steps: the brand is stored on it under
// itself as key, then the script-side initialiser is called with the device. EventTargetSetup must
// already be in the runtime's state. If setting the brand throws, the initialiser is not run.
void MakeEventTarget(zrt::Runtime& runtime, v8::Local<v8::Object> device) {
  v8::Isolate* isolate = runtime.isolate();
  v8::Local<v8::Context> context = runtime.context();
  auto& setup = runtime.state().Get<EventTargetSetup>();
  v8::Local<v8::Value> brand = setup.brand.Get(isolate);
  if (device->Set(context, brand, brand).IsNothing()) return;
  v8::Local<v8::Value> init = setup.set_event_target_data.Get(isolate);
  if (init->IsFunction()) {
    v8::Local<v8::Value> args[] = {device};
    (void)init.As<v8::Function>()->Call(context, v8::Null(isolate), 1, args);
  }
}

namespace {

// Holds the promise's resolver in a global handle, because the loss can come long after the handle
// scope that created the promise has closed. The runtime is held by reference and must outlive
// this object.
class LostResolver final : public LostPromiseResolver {
 public:
  LostResolver(zrt::Runtime& runtime, v8::Local<v8::Promise::Resolver> resolver)
      : runtime_(runtime), resolver_(runtime.isolate(), resolver) {}

  // Call at most once: the last line empties the handle that the resolve step reads. It opens its
  // own handle scope, so a caller need not have one.
  void Resolve(LostReason reason) override {
    v8::Isolate* isolate = runtime_.isolate();
    v8::HandleScope handles(isolate);
    auto info = std::make_unique<device::GPUDeviceLostInfo>();
    info->reason = reason;
    v8::Local<v8::Object> object = Wrap(runtime_, std::move(info));
    (void)resolver_.Get(isolate)->Resolve(runtime_.context(), object);
    resolver_.Reset();
  }

 private:
  zrt::Runtime& runtime_;
  v8::Global<v8::Promise::Resolver> resolver_;
};

// Delivers uncaptured errors to the device object without keeping it alive. The handle is weak, so
// a device that script has dropped can still be collected, and V8 then empties the handle.
class DeviceObjectTarget final : public DeviceEventTarget {
 public:
  DeviceObjectTarget(zrt::Runtime& runtime, v8::Local<v8::Object> device)
      : runtime_(runtime), device_(runtime.isolate(), device) {
    device_.SetWeak();
  }

  // Wraps the native error in an exception object, puts it in an init object as `error`,
  // constructs an "uncapturederror" event from that and passes it to the device's dispatchEvent. A
  // failure at any step drops the event quietly.
  void DispatchUncapturedError(GPUError error) override {
    v8::Isolate* isolate = runtime_.isolate();
    v8::HandleScope handles(isolate);
    // Empty once the device object has been collected; no listener can be left to call.
    if (device_.IsEmpty()) return;
    v8::Local<v8::Object> device = device_.Get(isolate);
    v8::Local<v8::Context> context = runtime_.context();
    auto* event_class = runtime_.state().TryGet<ErrorEventClass>();
    if (event_class == nullptr) return;
    v8::Local<v8::Value> ctor = event_class->value.Get(isolate);
    if (!ctor->IsFunction()) return;
    // Catches whatever the event constructor, the property lookup or dispatchEvent throws, so that
    // no exception is left pending for the native caller. It must be declared before the first of
    // those calls.
    v8::TryCatch try_catch(isolate);
    v8::Local<v8::Value> value = runtime_.errors().MakeException(
        isolate, context,
        zrt::OpError{std::string(ScriptClassName(error)), ScriptMessage(error)});
    v8::Local<v8::Object> init = v8::Object::New(isolate);
    if (init->Set(context, v8::String::NewFromUtf8Literal(isolate, "error"), value).IsNothing()) {
      return;
    }
    v8::Local<v8::Value> ctor_args[] = {v8::String::NewFromUtf8Literal(isolate, "uncapturederror"),
                                        init};
    v8::Local<v8::Object> event;
    if (!ctor.As<v8::Function>()->NewInstance(context, 2, ctor_args).ToLocal(&event)) return;
    v8::Local<v8::Value> dispatch;
    // Looked up on the object at each dispatch, so a dispatchEvent that script has replaced is the
    // one that runs.
    if (!device->Get(context, v8::String::NewFromUtf8Literal(isolate, "dispatchEvent"))
             .ToLocal(&dispatch) ||
        !dispatch->IsFunction()) {
      return;
    }
    v8::Local<v8::Value> args[] = {event};
    (void)dispatch.As<v8::Function>()->Call(context, device, 1, args);
  }

 private:
  zrt::Runtime& runtime_;
  v8::Global<v8::Object> device_;
};

}  // namespace

std::unique_ptr<LostPromiseResolver> MakeLostResolver(zrt::Runtime& runtime,
                                                      v8::Local<v8::Promise::Resolver> resolver) {
  return std::make_unique<LostResolver>(runtime, resolver);
}

std::shared_ptr<DeviceEventTarget> MakeDeviceEventTarget(zrt::Runtime& runtime,
                                                         v8::Local<v8::Object> device) {
  return std::make_shared<DeviceObjectTarget>(runtime, device);
}

namespace device {
namespace {

using adapter::MakeAdapterInfoObject;
using adapter::MakeFeaturesObject;
using adapter::MakeLimitsObject;

// The flag is shared by the capture methods and the capture ops, so a process prints the line at
// most once, however many devices it captures.
void CaptureDebugLine() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::fprintf(stderr, "%s\n", std::string(msg::kCaptureUnavailable).c_str());
  });
}

// Waits for every submitted command of the device: first the device thread's queued submits,
// then the implementation's work. A failed or lost wait ends the wait, never the process.
void WaitForSubmittedWork(GPUDevice& device) {
  // Has to come first: a submit still waiting on the device thread has not reached the queue, and
  // the work-done request below would not cover it.
  device.worker->WaitFor(device.worker->posted());
  WGPUQueueWorkDoneCallbackInfo info{};
  // In this mode the callback can run only inside a wait on the future. It is empty because the
  // wait itself is all that's needed.
  info.mode = WGPUCallbackMode_WaitAnyOnly;
  info.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void*, void*) {};
  // The wait on this future is bounded at 60 seconds and its result is dropped, so the caller goes
  // on even if the work never completes.
  const WGPUFuture future = wgpuQueueOnSubmittedWorkDone(device.raw_queue(), info);
  (void)zplatform::gpu::WaitFor(device.raw_instance(), future, std::chrono::seconds(60));
}

v8::Local<v8::Value> QueueOf(Call& call, GPUDevice& device) {
  return device.queue_object.Get(call.isolate(), [&]() -> v8::Local<v8::Object> {
    return v8::Object::New(call.isolate());  // never reached: filled by the request
  });
}

// The object is made on the first read and cached, so later reads return the same one and script
// can compare them by identity. The limits below work the same way, with the device queried at
// that first read.
v8::Local<v8::Value> FeaturesOf(Call& call, GPUDevice& device) {
  return device.features_object.Get(call.isolate(), [&] {
    return MakeFeaturesObject(call.runtime(), device.feature_words);
  });
}

v8::Local<v8::Value> LimitsOf(Call& call, GPUDevice& device) {
  return device.limits_object.Get(call.isolate(), [&] {
    return MakeLimitsObject(call.runtime(), zwebgpu::DeviceLimits(device.raw()));
  });
}

// One object with the adapter's `info`, whichever is read first.
v8::Local<v8::Value> AdapterInfoOf(Call& call, GPUDevice& device) {
  return device.adapter_info->object.Get(call.isolate(), [&] {
    return MakeAdapterInfoObject(call.runtime(), device.adapter.get());
  });
}

// There is no maker function here, unlike the getters above, so the promise must be in the record
// before script can read the attribute.
v8::Local<v8::Value> LostOf(Call& call, GPUDevice& device) {
  return device.lost_promise.Get(call.isolate());
}

// The implementation frees the mapped memory of the device's buffers: views that alias it are
// detached first.
Outcome<void> Destroy(BindingState& state, GPUDevice& device) {
  device.mapped_views->DetachAll(state.runtime().isolate());
  // Passes only the raw handle: the record goes on owning the device, and its destructor still
  // does the release.
  DestroyDevice(*device.worker, device.raw());
  return {};
}

// Detaching can deoptimise code, which a fast call must not cause: a device whose buffers may
// have views takes the general form.
bool MayHaveMappedViews(GPUDevice& device) { return device.mapped_views->MayHaveLive(); }

Outcome<void> StartCapture(BindingState& /*state*/, GPUDevice& /*device*/) {
  CaptureDebugLine();
  return {};
}

// Blocks the script thread until the submitted work is done or the wait gives up. The op of the
// same purpose below does not wait.
Outcome<void> StopCapture(BindingState& /*state*/, GPUDevice& device) {
  WaitForSubmittedWork(device);
  CaptureDebugLine();
  return {};
}

Converted<GPUErrorFilter> ConvertGPUErrorFilter(ConvScope& scope, v8::Local<v8::Value> value,
                                                Prefix prefix, const ErrorContext& context) {
  return ConvertEnum<GPUErrorFilter, 13>(scope, value, prefix, context, "GPUErrorFilter",
                                         &ParseErrorFilter);
}

std::nullptr_t PushErrorScope(Call& /*call*/, GPUDevice& device, GPUErrorFilter filter) {
  device.worker->PushErrorScope(filter);
  return nullptr;
}

// The scope is popped during the call itself and only the result travels into the settlement.
// Nested scopes therefore pair up in the order script made the calls, whenever the promises
// settle.
void PopErrorScope(Call& /*call*/, GPUDevice& device, zrt::PendingPromise pending) {
  PoppedScope popped = device.worker->PopErrorScope();
  std::move(pending).Settle([popped = std::move(popped)](zrt::Settlement& s) {
    switch (popped.outcome) {
      case PoppedScope::Outcome::kStackEmpty:
        // A pop without a matching push is the one outcome that rejects.
        s.Reject(zrt::OpError::Dom("OperationError", std::string(msg::kNoErrorScopes)));
        return;
      case PoppedScope::Outcome::kDeviceLost:
        // A lost device resolves with null, just as a scope that caught nothing does, so script
        // can't tell the two apart from this value.
        s.Resolve(v8::Null(s.isolate()));
        return;
      case PoppedScope::Outcome::kPopped:
        if (!popped.error) {
          s.Resolve(v8::Null(s.isolate()));
          return;
        }
        // The caught error is the promise's value, not its rejection: after a push and one
        // validation error, awaiting the pop yields the error object.
        s.Resolve(s.runtime().errors().MakeException(
            s.isolate(), s.context(),
            zrt::OpError{std::string(ScriptClassName(*popped.error)),
                         ScriptMessage(*popped.error)}));
        return;
    }
  });
}

std::string_view LostReasonOf(Call& /*call*/, GPUDeviceLostInfo& info) {
  return LostReasonText(info.reason);
}
std::string_view LostMessageOf(Call& /*call*/, GPUDeviceLostInfo& /*info*/) {
  return msg::kDeviceLost;
}

// The capture ops take the device as their argument.
GPUDevice* DeviceArgument(zrt::OpCall& call) {
  // A call without arguments leaves the value undefined, which fails to unwrap like an object of
  // another class. Null means that a TypeError has been thrown, so the caller must return without
  // doing more.
  v8::Local<v8::Value> value = v8::Undefined(call.isolate());
  if (call.Length() > 0) value = call[0];
  GPUDevice* device = Unwrap<GPUDevice>(value);
  if (device == nullptr) {
    call.Throw(zrt::OpError::Type(msg::ExpectedClass("GPUDevice")));
  }
  return device;
}

}  // namespace
}  // namespace device

void OpDeviceStartCapture(zrt::OpCall& call) {
  if (device::DeviceArgument(call) != nullptr) device::CaptureDebugLine();
}

void OpDeviceStopCapture(zrt::OpCall& call) {
  // Stops at once: no wait for the device's work.
  if (device::DeviceArgument(call) != nullptr) device::CaptureDebugLine();
}

const ClassDef& GPUDeviceClass() {
  using namespace device;  // NOLINT: the bodies of this block
  // Built on the first call and then returned by reference. `destroy` is paired with
  // MayHaveMappedViews, which picks the general form whenever views might have to be detached. The
  // create entries come from functions owned by each family, so a family that isn't built yet can
  // still fill its place: both compute pipeline entries here may be ones that only report being
  // unavailable.
  static const ClassDef kDef{
      ClassId::kGPUDevice,
      {LabelGetter<GPUDevice>(), LabelSetter(), Getter<&FeaturesOf>("features"),
       Getter<&LimitsOf>("limits"), Getter<&AdapterInfoOf>("adapterInfo"),
       Getter<&QueueOf>("queue"),
       FastMethodUnless<&Destroy, &MayHaveMappedViews>("destroy"), CreateBufferEntry(),
       CreateTextureEntry(),
       CreateSamplerEntry(), CreateBindGroupLayoutEntry(), CreatePipelineLayoutEntry(),
       CreateBindGroupEntry(), CreateShaderModuleEntry(), CreateComputePipelineEntry(),
       CreateRenderPipelineEntry(), CreateComputePipelineAsyncEntry(),
       CreateRenderPipelineAsyncEntry(), CreateCommandEncoderEntry(),
       CreateRenderBundleEncoderEntry(), CreateQuerySetEntry(), CreateBlasEntry(),
       CreateTlasEntry(), Getter<&LostOf>("lost"),
       Method<&PushErrorScope, Arg<&ConvertGPUErrorFilter>>("pushErrorScope", {.required = 1}),
       AsyncMethod<&PopErrorScope>("popErrorScope"), FastMethod<&StartCapture>("startCapture"),
       FastMethod<&StopCapture>("stopCapture")}};
  return kDef;
}

const ClassDef& GPUDeviceLostInfoClass() {
  using namespace device;  // NOLINT
  // Both attributes are getters without setters, so script can read the loss but not alter the
  // record.
  static const ClassDef kDef{ClassId::kGPUDeviceLostInfo,
                             {Getter<&LostReasonOf>("reason"), Getter<&LostMessageOf>("message")}};
  return kDef;
}

}  // namespace kestrine

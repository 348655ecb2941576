// How a GPUDevice script object takes part in the script side: the engine's external-memory
// figure, the event-target set-up, the lost promise and "uncapturederror" dispatch.
#pragma once

#include <v8-local-handle.h>
#include <v8-object.h>
#include <v8-promise.h>

#include <memory>

#include "kestrine/device.h"
#include "kestrine/error_sink.h"

namespace zrt {
class Runtime;
}

namespace kestrine {

// Each live device counts as this much external memory in the collector's decisions.
inline constexpr int64_t kDeviceExternalCharge = 16 * 1024 * 1024;

// Adds the charge now; the record's release gives it back.
void ChargeExternalMemory(v8::Isolate* isolate, device::GPUDevice& device);

// Makes the object an event target of the web layer (the brand, then `setEventTargetData`).
void MakeEventTarget(zrt::Runtime& runtime, v8::Local<v8::Object> device);

// Resolves the lost promise with a new GPUDeviceLostInfo.
std::unique_ptr<LostPromiseResolver> MakeLostResolver(zrt::Runtime& runtime,
                                                      v8::Local<v8::Promise::Resolver> resolver);

// Dispatches "uncapturederror" on the device object through a weak handle.
std::shared_ptr<DeviceEventTarget> MakeDeviceEventTarget(zrt::Runtime& runtime,
                                                         v8::Local<v8::Object> device);

}  // namespace kestrine

namespace zrt {
class OpCall;
}

namespace kestrine {

// op_webgpu_device_start_capture(device) and op_webgpu_device_stop_capture(device): TypeError
// "expected GPUDevice" for anything but a device; the stop does not wait for the device's work.
void OpDeviceStartCapture(zrt::OpCall& call);
void OpDeviceStopCapture(zrt::OpCall& call);

}  // namespace kestrine

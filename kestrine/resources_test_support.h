// Helpers of the resource families' script tests: the record behind a script global, and GPU
// work done directly on the WebGPU library with the records' raw handles, on the script's thread
// (on whichever thread calls them).
#pragma once

#include <v8-context.h>
#include <v8-local-handle.h>
#include <v8-object.h>
#include <v8-primitive.h>
#include <v8-script.h>

#include <cstdint>
#include <optional>
#include <string>

#include "kestrine/device.h"
#include "kestrine/error_sink_capture.h"
#include "kestrine/gpu_script_fixture.h"
#include "kestrine/object.h"
#include "kestrine/webidl_error.h"
#include "kestrine/webidl_scope.h"
#include "platform/gpu/handle.h"
#include "runtime/runtime.h"

namespace kestrine::testing {

// The record of the binding object that the script global `name` holds; null when it holds
// something else.
template <typename R>
R* GlobalRecord(zrt::Runtime& runtime, const std::string& name) {
  zrt::Runtime::Scope scope(runtime);
  v8::Local<v8::Context> context = runtime.context();
  v8::Local<v8::String> key =
      v8::String::NewFromUtf8(runtime.isolate(), name.c_str()).ToLocalChecked();
  v8::Local<v8::Value> value = context->Global()->Get(context, key).ToLocalChecked();
  return Unwrap<R>(value);
}

// The script tests' fixture: GpuScriptTest with the device's record and the errors that reached
// script as "uncapturederror" events.
class ResourcesScriptTest : public GpuScriptTest {
 protected:
  using GpuScriptTest::GpuScriptTest;

  device::GPUDevice& Device() { return *GlobalRecord<device::GPUDevice>(runtime(), "device"); }

  // The events dispatched so far as "<Class>: <message>" joined by "|", then forgotten. Their
  // dispatch is a task of the loop: the loop turns first.
  std::string Uncaptured() {
    // PollOnce enters the isolate and ends with a microtask checkpoint.
    for (int i = 0; i < 3; ++i) (void)runtime().PollOnce();
    return Run("const u = uncaptured.join('|'); uncaptured.length = 0; return u;");
  }
};

// Converts the value of the script expression `expression` with `kConvert` (prefix "P", context
// "Argument 0"); the result as `show` writes it, or the conversion's message after "threw ".
template <auto kConvert, typename Show>
std::string ConvertExpression(zrt::Runtime& runtime, const std::string& expression, Show&& show) {
  zrt::Runtime::Scope scope(runtime);
  v8::Local<v8::Context> context = runtime.context();
  v8::Local<v8::String> source =
      v8::String::NewFromUtf8(runtime.isolate(), ("(" + expression + ")").c_str())
          .ToLocalChecked();
  v8::Local<v8::Value> value =
      v8::Script::Compile(context, source).ToLocalChecked()->Run(context).ToLocalChecked();
  ConvScope conv = ConvScope::For(runtime);
  auto converted = kConvert(conv, value, "P", ArgumentContext(0));
  if (!converted.ok()) return "threw " + converted.error()->Message();
  return show(converted.value());
}

// Encodes `record(encoder)` on a new encoder, submits it on the device's queue and returns the
// library's error, if any: captured, not reported.
template <typename Record>
std::optional<ImplError> SubmitDirect(device::GPUDevice& device, Record&& record) {
  ErrorCapture capture;
  zplatform::gpu::CommandEncoderHandle encoder(
      wgpuDeviceCreateCommandEncoder(device.raw(), nullptr));
  record(encoder.get());
  zplatform::gpu::CommandBufferHandle commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
  WGPUCommandBuffer raw = commands.get();
  wgpuQueueSubmit(device.raw_queue(), 1, &raw);
  return capture.Take();
}

inline std::optional<ImplError> CopyBufferDirect(device::GPUDevice& device, WGPUBuffer from,
                                                 WGPUBuffer to, uint64_t size) {
  return SubmitDirect(device, [&](WGPUCommandEncoder encoder) {
    wgpuCommandEncoderCopyBufferToBuffer(encoder, from, 0, to, 0, size);
  });
}

}  // namespace kestrine::testing

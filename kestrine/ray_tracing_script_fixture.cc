#include "kestrine/ray_tracing_script_fixture.h"

#include <v8-context.h>
#include <v8-exception.h>
#include <v8-external.h>
#include <v8-function.h>
#include <v8-primitive.h>

#include <string>
#include <utility>

#include "kestrine/buffer.h"
#include "kestrine/device.h"
#include "kestrine/glue.h"
#include "kestrine/ray_tracing_backend.h"
#include "kestrine/webidl_scope.h"
#include "runtime/runtime.h"
#include "runtime/test_support.h"

namespace kestrine::ray_tracing::testing {
namespace {

// rtCalls(), and two helpers of the slot tests: tf(v, ...) is a Float32Array(12) of v (its
// first elements replaced by the rest), and rtSlots(tlas) shows the TLAS's native slots as a
// build hands them over: "<lowest>: " and one entry per slot, "-" for an empty one, else
// "b<blas id> c<customData> m<mask> t<transform>" (one number when all twelve are equal).
constexpr const char* kPrelude = R"js(
globalThis.rtCalls = () => JSON.parse(rtCallsText());
globalThis.tf = (v, ...first) => {
  const t = new Float32Array(12).fill(v);
  t.set(first);
  return t;
};
globalThis.rtSlots = (tlas) => {
  const before = rtCalls();
  rtBuild([], [tlas]);
  const calls = rtCalls();
  globalThis.rtEarlier = before;
  const p = calls[calls.length - 1].tlas[0];
  return `${p.lowest}: ` + p.instances.map((i) => {
    if (i === null) return "-";
    const t = i.transform;
    const shown = t.every((x) => x === t[0]) ? String(t[0]) : t.join(",");
    return `b${i.blas} c${i.customData} m${i.mask} t${shown}`;
  }).join(", ");
};
'ok'
)js";

constexpr std::string_view kEncoderPrefix = "Failed to execute 'call' on 'GPUCommandEncoder'";

RayTracingScriptTest& FixtureOf(const v8::FunctionCallbackInfo<v8::Value>& info) {
  return *static_cast<RayTracingScriptTest*>(info.Data().As<v8::External>()->Value());
}

// Throws the conversion's error (a script exception is already pending).
void ThrowConversion(v8::Isolate* isolate, ConversionError& error) {
  if (error.kind == ConversionErrorKind::kException) return;
  isolate->ThrowException(v8::Exception::TypeError(
      v8::String::NewFromUtf8(isolate, error.Message().c_str()).ToLocalChecked()));
}

}  // namespace

void RayTracingScriptTest::SetUp() {
  GpuScriptTest::SetUp();
  if (HasFatalFailure()) return;
  // GpuScriptTest::Run settles promises through the runtime's microtask checkpoint, which does
  // not enter the isolate; once a reaction runs hot enough for the engine to compile it, the
  // engine looks for the current isolate and crashes. Kept entered for the test's length.
  runtime().isolate()->Enter();
  entered_ = true;
  if (seam_ == Seam::kRecording) {
    backend_ = std::make_shared<RecordingBackend>();
    UseBackend(runtime(), backend_);
  }

  zrt::Runtime::Scope scope(runtime());
  v8::Isolate* isolate = runtime().isolate();
  v8::Local<v8::Context> context = runtime().context();
  v8::Local<v8::External> self = v8::External::New(isolate, this);

  auto define = [&](const char* name, v8::FunctionCallback callback) {
    v8::Local<v8::Function> function =
        v8::Function::New(context, callback, self).ToLocalChecked();
    context->Global()
        ->Set(context, v8::String::NewFromUtf8(isolate, name).ToLocalChecked(), function)
        .Check();
  };

  define("rtBuild", [](const v8::FunctionCallbackInfo<v8::Value>& info) {
    RayTracingScriptTest& test = FixtureOf(info);
    zrt::Runtime& runtime = test.runtime();
    v8::Isolate* isolate = info.GetIsolate();
    ConvScope conv = ConvScope::For(runtime);
    auto blas = ConvertBlasBuildEntries(conv, info[0], kEncoderPrefix, ArgumentContext(0));
    if (!blas.ok()) return ThrowConversion(isolate, *blas.error());
    auto tlas = ConvertTlasList(conv, info[1], kEncoderPrefix, ArgumentContext(1));
    if (!tlas.ok()) return ThrowConversion(isolate, *tlas.error());
    v8::Local<v8::Value> device_value =
        runtime.context()
            ->Global()
            ->Get(runtime.context(), v8::String::NewFromUtf8Literal(isolate, "device"))
            .ToLocalChecked();
    device::GPUDevice* device = Unwrap<device::GPUDevice>(device_value);
    BuildAccelerationStructures(runtime, *device->worker, nullptr, std::move(blas.value()),
                                std::move(tlas.value()));
  });

  define("rtCallsText", [](const v8::FunctionCallbackInfo<v8::Value>& info) {
    RayTracingScriptTest& test = FixtureOf(info);
    const std::string text = test.backend_ ? test.backend_->Take().dump() : "[]";
    info.GetReturnValue().Set(
        v8::String::NewFromUtf8(info.GetIsolate(), text.c_str()).ToLocalChecked());
  });

  define("rtName", [](const v8::FunctionCallbackInfo<v8::Value>& info) {
    RayTracingScriptTest& test = FixtureOf(info);
    if (buffer::GPUBuffer* buffer = Unwrap<buffer::GPUBuffer>(info[0]);
        buffer != nullptr && test.backend_) {
      test.backend_->NameBuffer(buffer->raw(), buffer->label);
    }
    info.GetReturnValue().Set(info[0]);
  });

  ASSERT_EQ(zrt::testing::Eval(runtime(), kPrelude), "ok");
}

void RayTracingScriptTest::TearDown() {
  if (entered_) runtime().isolate()->Exit();
  entered_ = false;
  GpuScriptTest::TearDown();
  backend_.reset();
}

}  // namespace kestrine::ray_tracing::testing

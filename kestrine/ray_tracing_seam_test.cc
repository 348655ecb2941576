// The seam on this build's WebGPU library, which has no acceleration structures: every
// creation, build and binding ends in one validation error, delivered through the device's
// error sink in the order the script caused it (after the device thread's earlier errors), and
// the adapter offers no ray queries. Also the binding calls the other families make, on both
// back ends.
#include <gtest/gtest.h>

#include <v8-context.h>

#include <string>

#include "kestrine/object.h"
#include "kestrine/ray_tracing.h"
#include "kestrine/ray_tracing_messages.h"
#include "kestrine/ray_tracing_script_fixture.h"
#include "runtime/runtime.h"

namespace kestrine::ray_tracing {
namespace {

class RayTracingLibraryTest : public testing::RayTracingScriptTest {
 protected:
  RayTracingLibraryTest() : RayTracingScriptTest(Seam::kLibrary) {}

  void SetUp() override {
    RayTracingScriptTest::SetUp();
    if (HasFatalFailure()) return;
    // Our refusal as "rt", anything else as "other".
    ASSERT_EQ(Run(R"js(
      globalThis.seen = () => uncaptured.map((e) =>
          e === 'GPUValidationError: acceleration structures are not supported by this build'
              ? 'rt' : `other(${e.slice(0, e.indexOf(':'))})`).join(' ');
      return 'ok';
    )js"),
              "ok");
  }

  // The GPUTlas record behind the global `name`.
  const GPUTlas& TlasOf(const char* name) {
    zrt::Runtime::Scope scope(runtime());
    v8::Local<v8::Context> context = runtime().context();
    v8::Local<v8::Value> value =
        context->Global()
            ->Get(context, v8::String::NewFromUtf8(runtime().isolate(), name).ToLocalChecked())
            .ToLocalChecked();
    return *Unwrap<GPUTlas>(value);
  }
};

TEST_F(RayTracingLibraryTest, EveryAccelerationStructureCallReportsInOrder) {
  ASSERT_EQ(Run(R"js(
    globalThis.blas = device.createBlas({geometries: [{maxVertexCount: 3}]});
    // A usage bit of the binding's own, which the library does not know: its own error.
    device.createBuffer({size: 16, usage: GPUBufferUsage.BLAS_INPUT});
    globalThis.tlas = device.createTlas({maxInstances: 4});
    tlas.setInstance(0, {blas, transform: tf(1)});  // no call into the library: nothing
    rtBuild([{blas, geometries: []}], [tlas]);
    device.createBindGroupLayout({entries: [
        {binding: 0, visibility: GPUShaderStage.COMPUTE, accelerationStructure: {}}]});
    return `${blas.label}|${tlas.maxInstances}`;
  )js"),
            "|4");
  EXPECT_EQ(Run("return seen();"), "rt other(GPUValidationError) rt rt rt");
}

TEST_F(RayTracingLibraryTest, RefusalsComeAfterTheDeviceThreadsEarlierErrors) {
  // The finish runs on the device thread and reports the encoder's fault there; the refusal
  // found on the script thread right after it must not overtake it.
  EXPECT_EQ(Run(R"js(
    const encoder = device.createCommandEncoder();
    encoder.popDebugGroup();
    queue.submit([encoder.finish()]);
    device.createTlas({maxInstances: 1});
    return 'ok';
  )js"),
            "ok");
  // The finish's error, then the submit's (of the invalid command buffer), then ours.
  EXPECT_EQ(Run("return seen();"), "other(GPUValidationError) other(GPUValidationError) rt");
}

TEST_F(RayTracingLibraryTest, ScopesCaptureTheRefusal) {
  EXPECT_EQ(Run(R"js(
    device.pushErrorScope('out-of-memory');
    device.pushErrorScope('validation');
    const blas = device.createBlas({geometries: []});
    device.createTlas({maxInstances: 1});
    const inner = await device.popErrorScope();
    const outer = await device.popErrorScope();
    return `${inner.constructor.name}: ${inner.message} | ${outer} | ${blas instanceof GPUBlas}`;
  )js"),
            "GPUValidationError: acceleration structures are not supported by this build | "
            "null | true");
  EXPECT_EQ(Run("return seen();"), "");
}

TEST_F(RayTracingLibraryTest, TheAdapterOffersNoRayQueries) {
  EXPECT_EQ(Run("return `${adapter.features.has('experimental-ray-query')} "
                "${device.features.has('experimental-ray-query')}`;"),
            "false false");
}

TEST_F(RayTracingLibraryTest, BindingsAreRefused) {
  ASSERT_EQ(Run("globalThis.tlas = device.createTlas({maxInstances: 1}); return 'ok';"), "ok");
  std::optional<ImplError> tlas_error = TlasBindingError(runtime(), TlasOf("tlas"));
  ASSERT_TRUE(tlas_error.has_value());
  EXPECT_EQ(tlas_error->type, WGPUErrorType_Validation);
  EXPECT_EQ(tlas_error->message, msg::kRayTracingUnsupported);
  std::optional<ImplError> layout_error = AccelerationStructureLayoutError(runtime(), true);
  ASSERT_TRUE(layout_error.has_value());
  EXPECT_EQ(layout_error->message, msg::kRayTracingUnsupported);
}

class RayTracingBindingTest : public testing::RayTracingScriptTest {};

TEST_F(RayTracingBindingTest, BindingsReachTheBackEnd) {
  ASSERT_EQ(Run("globalThis.tlas = device.createTlas({maxInstances: 1}); rtCalls(); return 'ok';"),
            "ok");
  zrt::Runtime::Scope scope(runtime());
  v8::Local<v8::Context> context = runtime().context();
  const GPUTlas* tlas = Unwrap<GPUTlas>(
      context->Global()
          ->Get(context, v8::String::NewFromUtf8Literal(runtime().isolate(), "tlas"))
          .ToLocalChecked());
  ASSERT_NE(tlas, nullptr);
  EXPECT_EQ(TlasBindingError(runtime(), *tlas), std::nullopt);
  EXPECT_EQ(AccelerationStructureLayoutError(runtime(), true), std::nullopt);
  EXPECT_EQ(backend_->Take().dump(),
            R"([{"op":"bind","tlas":1},{"op":"bind","vertexReturn":true}])");
}

}  // namespace
}  // namespace kestrine::ray_tracing

// The binding's script modules through V8 with the runtime's real web extensions: the lazy
// loader, initGPU, the error classes, the uncaptured-error event, the device's event target,
// set-likes, inspect hooks, constant classes and the exports.
#include <gtest/gtest.h>

#include "kestrine/kestrine_test_support.h"
#include "kestrine/test_classes.h"
#include "runtime/op.h"
#include "runtime/test_support.h"

namespace kestrine {
namespace {

// throwAs(className, message): an op error of that class, as a native body reports one.
void OpTestThrow(zrt::OpCall& call) {
  // Both arguments go through V8's string conversion, and the UTF-8 copies belong to these two
  // locals, so the pointers passed on below stay valid until the function returns. A failed
  // conversion would leave a null pointer; the tests pass two string literals.
  v8::String::Utf8Value name(call.isolate(), call[0]);
  v8::String::Utf8Value message(call.isolate(), call[1]);
  call.Throw(zrt::OpError{*name, *message});
}

// Builds the extension whose entry module gathers what the tests need. Sources given to Run
// contain no imports, so the module puts its imports on globalThis under the names the tests use.
zrt::Extension ModulesTestExtension() {
  zrt::Extension ext;
  ext.name = "kestrine_modules_test";
  ext.entry_point = "ext:kestrine_modules_test/entry.js";
  // `show` folds a result and an exception into one string, so a test can check either with a
  // plain comparison: a returned 12 gives "12", a thrown TypeError gives "TypeError: " and its
  // message. The prefix comes from the constructor's name, not from `e.name`, so the thrown value
  // has to be an object with a constructor.
  ext.modules.push_back({ext.entry_point, R"js(
import { loadWebGPU } from "ext:kestrine/00_init.js";
import * as surface from "ext:kestrine/02_surface.js";
import { inspect } from "ext:console/01_console.js";
import { Event, EventTarget } from "ext:web/02_event.js";
import { DOMException } from "ext:web/01_dom_exception.js";
import { GPUCanvasContext, UnsafeWindowSurface, op_test_throw } from "ext:core/ops";
Object.assign(globalThis, { loadWebGPU, surface, inspect, Event, EventTarget, DOMException,
  nativeCanvasContext: GPUCanvasContext, nativeWindowSurface: UnsafeWindowSurface,
  throwAs: op_test_throw });
globalThis.show = (f) => {
  try { return String(f()); } catch (e) { return `${e.constructor.name}: ${e.message}`; }
};
)js"});
  // The name has to match the import from ext:core/ops in the entry module above, which hands the
  // op to scripts as `throwAs`.
  ext.ops = {{"op_test_throw", &OpTestThrow, {}}};
  return ext;
}

// Gtest constructs a new fixture for each TEST_F, so each test has its own runtime and sees a
// module nobody has loaded or initialised yet. Run calls within one test share that runtime, which
// is how a global set by the first call is there for the later ones.
class ModulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<zrt::Extension> extra;
    extra.push_back(ModulesTestExtension());
    runtime_ = testing::MakeRuntime(BindingClasses(), std::move(extra));
  }
  std::string Run(std::string_view source) { return testing::Eval(*runtime_, source); }

  std::unique_ptr<zrt::Runtime> runtime_;
};

// Reads `gpu` before the first initGPU to show that loading alone leaves it undefined, then keeps
// the object the first call made, so that a second call replacing it would turn the fourth value
// false.
TEST_F(ModulesTest, LoaderEvaluatesTheWebGpuModuleOnceAndInitGpuMakesOneGpu) {
  EXPECT_EQ(Run(R"js(
    const first = loadWebGPU();
    const before = first.gpu;
    first.initGPU();
    const made = first.gpu;
    first.initGPU();
    [loadWebGPU() === first, before === undefined, made instanceof first.GPU,
     first.gpu === made, made.getPreferredCanvasFormat()].join()
  )js"),
            "true,true,true,true,bgra8unorm");
}

TEST_F(ModulesTest, ExportsEverythingTheBootstrapInstalls) {
  // The default sort compares code units, so capitals come before lower case: WGSLLanguageFeatures
  // precedes gpu, initGPU and internals. A new export must be added here at its sorted place.
  // `gpu` is listed although initGPU has not run, because a key with an undefined value still
  // counts.
  EXPECT_EQ(Run("Object.keys(loadWebGPU()).sort().join(' ')"),
            "GPU GPUAccelerationStructureFlags GPUAccelerationStructureGeometryFlags GPUAdapter "
            "GPUAdapterInfo GPUBindGroup GPUBindGroupLayout GPUBlas GPUBuffer GPUBufferUsage "
            "GPUColorWrite GPUCommandBuffer GPUCommandEncoder GPUCompilationInfo "
            "GPUCompilationMessage GPUComputePassEncoder GPUComputePipeline GPUDevice "
            "GPUDeviceLostInfo GPUError GPUExternalTexture GPUInternalError GPUMapMode "
            "GPUOutOfMemoryError GPUPipelineError GPUPipelineLayout GPUQuerySet GPUQueue "
            "GPURenderBundle GPURenderBundleEncoder GPURenderPassEncoder GPURenderPipeline "
            "GPUSampler GPUShaderModule GPUShaderStage GPUSupportedFeatures GPUSupportedLimits "
            "GPUTexture GPUTextureUsage GPUTextureView GPUTlas GPUUncapturedErrorEvent "
            "GPUValidationError WGSLLanguageFeatures gpu initGPU internals");
  // Not sorted, so this also fixes the order in which the two properties are defined.
  EXPECT_EQ(Run("Object.keys(loadWebGPU().internals).join()"),
            "deviceStartCapture,deviceStopCapture");
  // The surface module must pass on the very constructors the ops module exports; a script class
  // wrapped around either would fail the identity checks.
  EXPECT_EQ(Run("[surface.GPUCanvasContext === nativeCanvasContext,"
                " surface.UnsafeWindowSurface === nativeWindowSurface,"
                " Object.keys(surface).sort().join(' ')].join()"),
            "true,true,GPUCanvasContext UnsafeWindowSurface");
}

TEST_F(ModulesTest, WgslLanguageFeaturesIsAReadOnlySetLike) {
  // join() writes undefined as an empty string, so the absent add, delete and clear appear as the
  // gap in "3,,,,3": size 3, three empty entries, then the spread's length 3. The last value
  // checks that the getter returns the same object each time.
  EXPECT_EQ(Run(R"js(
    const webgpu = loadWebGPU();
    webgpu.initGPU();
    const features = webgpu.gpu.wgslLanguageFeatures;
    const seen = [];
    features.forEach((v) => seen.push(v));
    [features.has('pointer_composite_access'), features.has('nope'), features.size,
     features.add, features.delete, features.clear, [...features].length, seen.length,
     [...features.keys()][0], features === webgpu.gpu.wgslLanguageFeatures].join()
  )js"),
            "true,false,3,,,,3,3,readonly_and_readwrite_storage_textures,true");
  EXPECT_EQ(Run("show(() => loadWebGPU().WGSLLanguageFeatures.prototype.has.call({}, 'x'))"),
            "TypeError: Illegal invocation");
  // Object.create gives a receiver with the right prototype chain that was never constructed as an
  // instance. The getter must reject it, so a check by prototype alone would not be enough.
  EXPECT_EQ(Run("show(() => Object.getOwnPropertyDescriptor("
                "loadWebGPU().GPUSupportedFeatures.prototype, 'size').get.call("
                "Object.create(loadWebGPU().GPUSupportedFeatures.prototype)))"),
            "TypeError: expected GPUSupportedFeatures");
}

TEST_F(ModulesTest, ErrorClasses) {
  // Each expression is pasted into the body of an arrow function, so it must be a single
  // expression; cases that need try and catch wrap them in a function called on the spot.
  struct Case {
    const char* expression;
    const char* shown;
  } cases[] = {
      {"new webgpu.GPUValidationError('bad call').message", "bad call"},
      {"new webgpu.GPUOutOfMemoryError('no memory').message", "no memory"},
      {"new webgpu.GPUInternalError('inside').message", "inside"},
      {"new webgpu.GPUInternalError(12).message", "12"},
      {"new webgpu.GPUInternalError('x') instanceof webgpu.GPUError", "true"},
      {"new webgpu.GPUError()", "TypeError: Illegal constructor"},
      {"new webgpu.GPUError('message')", "TypeError: Illegal constructor"},
      {"new webgpu.GPUValidationError()",
       "TypeError: Failed to construct 'GPUValidationError': 1 argument required, but only 0 "
       "present."},
      {"new webgpu.GPUInternalError()",
       "TypeError: Failed to construct 'GPUInternalError': 1 argument required, but only 0 "
       "present."},
      {"Object.getOwnPropertyDescriptor(webgpu.GPUError.prototype, 'message').get.call({})",
       "TypeError: Illegal invocation"},
      // Native error values of these classes reach scripts as their instances.
      {"(() => { try { throwAs('GPUValidationError', 'native'); } catch (e) {"
       " return [e instanceof webgpu.GPUValidationError, e.message].join(); } })()",
       "true,native"},
      {"(() => { try { throwAs('GPUOutOfMemoryError', 'oom'); } catch (e) {"
       " return [e instanceof webgpu.GPUOutOfMemoryError, e.message].join(); } })()",
       "true,oom"},
      {"(() => { try { throwAs('GPUInternalError', 'internal'); } catch (e) {"
       " return [e instanceof webgpu.GPUInternalError, e.message].join(); } })()",
       "true,internal"},
  };
  // The cases refer to `webgpu` as a global. An ASSERT stops here if loading fails, since each
  // case would then fail for the same reason.
  ASSERT_EQ(Run("globalThis.webgpu = loadWebGPU(); 'ok'"), "ok");
  for (const Case& c : cases) {
    // Starting from a std::string makes the + signs concatenate, which two char pointers cannot
    // do. The expression is streamed so that a failure names its case.
    EXPECT_EQ(Run(std::string("show(() => ") + c.expression + ")"), c.shown) << c.expression;
  }
}

TEST_F(ModulesTest, PipelineErrorAndUncapturedErrorEvent) {
  ASSERT_EQ(Run("globalThis.webgpu = loadWebGPU(); 'ok'"), "ok");
  // An undefined message must take the default, an empty string, and not become the text
  // "undefined".
  EXPECT_EQ(Run(R"js(
    const e = new webgpu.GPUPipelineError('compile failed', { reason: 'internal' });
    [e.name, e.message, e.reason, e instanceof DOMException,
     new webgpu.GPUPipelineError(undefined, { reason: 'validation' }).message === ''].join()
  )js"),
            "GPUPipelineError,compile failed,internal,true,true");
  // The missing second argument is treated as an empty dictionary, so the complaint is about the
  // required `reason` member. The event constructor below differs: it counts its arguments first
  // and reports that only 1 is present.
  EXPECT_EQ(Run("show(() => new webgpu.GPUPipelineError('m'))"),
            "TypeError: Failed to construct 'GPUPipelineError': Argument 2 can not be converted "
            "to 'GPUPipelineErrorInit' because 'reason' is required in 'GPUPipelineErrorInit'.");
  EXPECT_EQ(Run("show(() => new webgpu.GPUPipelineError('m', { reason: 'other' }))"),
            "TypeError: Failed to construct 'GPUPipelineError': 'reason' of "
            "'GPUPipelineErrorInit' (Argument 2) can not be converted to "
            "'GPUPipelineErrorReason' because 'other' is not a valid enum value.");
  EXPECT_EQ(Run(R"js(
    const error = new webgpu.GPUValidationError('v');
    const event = new webgpu.GPUUncapturedErrorEvent('uncapturederror', { error });
    [event.type, event.error === error, event instanceof Event].join()
  )js"),
            "uncapturederror,true,true");
  EXPECT_EQ(Run("show(() => new webgpu.GPUUncapturedErrorEvent('uncapturederror'))"),
            "TypeError: Failed to construct 'GPUUncapturedErrorEvent': 2 arguments required, "
            "but only 1 present.");
  EXPECT_EQ(Run("show(() => new webgpu.GPUUncapturedErrorEvent('uncapturederror', {}))"),
            "TypeError: Failed to construct 'GPUUncapturedErrorEvent': Argument 2 can not be "
            "converted to 'GPUUncapturedErrorEventInit' because 'error' is required in "
            "'GPUUncapturedErrorEventInit'.");
}

TEST_F(ModulesTest, DeviceIsAnEventTargetWithAnUncapturedErrorHandler) {
  // Works on the prototype, so no adapter or device is needed. The handler must be an accessor on
  // GPUDevice.prototype itself, as an inherited one would give no descriptor, while
  // addEventListener may come from EventTarget.
  EXPECT_EQ(Run(R"js(
    const proto = loadWebGPU().GPUDevice.prototype;
    const handler = Object.getOwnPropertyDescriptor(proto, 'onuncapturederror');
    [Object.getPrototypeOf(proto) === EventTarget.prototype, typeof handler.get,
     typeof handler.set, typeof proto.addEventListener].join()
  )js"),
            "true,function,function,function");
}

TEST_F(ModulesTest, ConstantClasses) {
  // The expected numbers follow the array's order. A constant that is missing would join as an
  // empty entry, so it shows up as a gap between two commas.
  EXPECT_EQ(Run(R"js(
    const w = loadWebGPU();
    [w.GPUBufferUsage.MAP_READ, w.GPUBufferUsage.QUERY_RESOLVE, w.GPUBufferUsage.BLAS_INPUT,
     w.GPUBufferUsage.TLAS_INPUT, w.GPUMapMode.WRITE, w.GPUTextureUsage.RENDER_ATTACHMENT,
     w.GPUTextureUsage.TRANSIENT_ATTACHMENT, w.GPUShaderStage.COMPUTE, w.GPUColorWrite.ALL,
     w.GPUAccelerationStructureFlags.LOW_MEMORY,
     w.GPUAccelerationStructureGeometryFlags.NO_DUPLICATE_ANY_HIT_INVOCATION].join()
  )js"),
            "1,512,1024,2048,2,16,32,4,15,16,2");
  EXPECT_EQ(Run("show(() => new (loadWebGPU().GPUBufferUsage)())"),
            "TypeError: Illegal constructor");
  // The assignment must leave the value at 1 without throwing, which relies on the source running
  // in sloppy mode: strict code throws on a write to a read-only property.
  EXPECT_EQ(Run("const u = loadWebGPU().GPUTextureUsage; u.COPY_SRC = 9; u.COPY_SRC"), "1");
  EXPECT_EQ(Run("loadWebGPU().GPUColorWrite.name"), "GPUColorWrite");
}

TEST_F(ModulesTest, InspectHooksShowTheListedProperties) {
  // initGPU has to run first, or `webgpu.gpu` would still be undefined in the checks below.
  ASSERT_EQ(Run("globalThis.webgpu = loadWebGPU(); webgpu.initGPU(); 'ok'"), "ok");
  EXPECT_EQ(Run("inspect(webgpu.gpu)"), "GPU {}");
  EXPECT_EQ(Run("inspect(new webgpu.GPUValidationError('boom'))"),
            "GPUValidationError { message: \"boom\" }");
  // inspect may break a long list over several lines, so runs of whitespace are reduced to one
  // space before comparing. The doubled backslash reaches the script as \s.
  EXPECT_EQ(Run("inspect(webgpu.gpu.wgslLanguageFeatures).replace(/\\s+/g, ' ')"),
            "WGSLLanguageFeatures [ \"readonly_and_readwrite_storage_textures\", "
            "\"packed_4x8_integer_dot_product\", \"pointer_composite_access\" ]");
  // Something that only looks like an instance is shown without running its getters.
  EXPECT_EQ(Run("show(() => inspect(Object.create(webgpu.GPUBuffer.prototype)))")
                .find("expected"),
            std::string::npos);
}

}  // namespace
}  // namespace kestrine

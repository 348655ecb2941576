// The binding's real class table through V8: the 33 classes with their entries in order, the
// asynchronous marks, "Illegal constructor", argument counts and receiver checks across classes.
#include "kestrine/class_table.h"

#include <gtest/gtest.h>

#include "kestrine/kestrine_test_support.h"
#include "kestrine/test_classes.h"

namespace kestrine {
namespace {

// Each test gets its own runtime with the binding's real class table and the test objects, so
// globals that one test's script sets cannot reach another. SetUp also installs two script helpers
// that the tests build on: `show` turns a result or a thrown error into text, and `shape` lists
// what a class's prototype holds.
class ClassTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<zrt::Extension> extra;
    extra.push_back(testing::TestObjectsExtension());
    runtime_ = testing::MakeRuntime(BindingClasses(), std::move(extra));
    // A fatal check: if the helper script fails, the test body does not run and no misleading
    // failures follow. A thrown error is shown as its class and message, such as "TypeError:
    // Illegal constructor". In `shape`, an accessor with both halves reads "label:get/set", one
    // with only a getter reads "size:get", and a method is its bare name. Symbol keys are shown
    // through Symbol.keyFor, which knows only symbols made with Symbol.for.
    ASSERT_EQ(Run(R"js(
      globalThis.show = (f) => {
        try { return String(f()); } catch (e) { return `${e.constructor.name}: ${e.message}`; }
      };
      // The prototype's entries in order: name, with ":get", ":get/set" for accessors; symbol
      // keys in brackets.
      globalThis.shape = (C) => Reflect.ownKeys(C.prototype)
        .filter((k) => k !== 'constructor')
        .map((k) => {
          const d = Object.getOwnPropertyDescriptor(C.prototype, k);
          const name = typeof k === 'symbol' ? `[${Symbol.keyFor(k)}]` : k;
          return d.get ? (d.set ? `${name}:get/set` : `${name}:get`) : name;
        }).join(' ');
      'ok'
    )js"),
              "ok");
  }
  // Returns the script's result as text, so scripts with several results join them into one
  // string. Checks that depend on promise callbacks go through EvalAndSettle instead.
  std::string Run(std::string_view source) { return testing::Eval(*runtime_, source); }

  std::unique_ptr<zrt::Runtime> runtime_;
};

// Reflect.ownKeys lists string keys in the order they were defined and symbol keys after them, so
// each expected string fixes the definition order as well as the set of entries. An added, removed
// or moved entry therefore needs its row changed. The row for GPUExternalTexture is empty because
// its prototype has nothing but the constructor. GPUBlas and GPUTlas differ from the other
// labelled classes in that their label has no setter.
TEST_F(ClassTableTest, EveryClassHasItsEntriesInOrder) {
  struct Case {
    const char* cls;
    const char* shape;
  } cases[] = {
      {"GPU", "requestAdapter getPreferredCanvasFormat wgslLanguageFeatures:get"},
      {"WGSLLanguageFeatures", "[setlike_set]"},
      {"GPUAdapter", "info:get features:get limits:get requestDevice"},
      {"GPUAdapterInfo",
       "vendor:get architecture:get device:get description:get subgroupMinSize:get "
       "subgroupMaxSize:get isFallbackAdapter:get"},
      {"GPUBindGroup", "label:get/set"},
      {"GPUBindGroupLayout", "label:get/set"},
      {"GPUBuffer",
       "label:get/set size:get usage:get mapState:get mapAsync getMappedRange unmap destroy"},
      {"GPUCommandBuffer", "label:get/set"},
      {"GPUCommandEncoder",
       "label:get/set beginRenderPass beginComputePass copyBufferToBuffer copyBufferToTexture "
       "copyTextureToBuffer copyTextureToTexture clearBuffer resolveQuerySet "
       "buildAccelerationStructures finish pushDebugGroup popDebugGroup insertDebugMarker"},
      {"GPUComputePassEncoder",
       "label:get/set setPipeline dispatchWorkgroups dispatchWorkgroupsIndirect end "
       "pushDebugGroup popDebugGroup insertDebugMarker setBindGroup setImmediates"},
      {"GPUComputePipeline", "label:get/set getBindGroupLayout"},
      {"GPUDevice",
       "label:get/set features:get limits:get adapterInfo:get queue:get destroy createBuffer "
       "createTexture createSampler createBindGroupLayout createPipelineLayout createBindGroup "
       "createShaderModule createComputePipeline createRenderPipeline "
       "createComputePipelineAsync createRenderPipelineAsync createCommandEncoder "
       "createRenderBundleEncoder createQuerySet createBlas createTlas lost:get pushErrorScope "
       "popErrorScope startCapture stopCapture"},
      {"GPUDeviceLostInfo", "reason:get message:get"},
      {"GPUPipelineLayout", "label:get/set"},
      {"GPUQuerySet", "label:get/set destroy type:get count:get"},
      {"GPUQueue", "label:get/set submit onSubmittedWorkDone writeBuffer writeTexture"},
      {"GPURenderBundle", "label:get/set"},
      {"GPURenderBundleEncoder",
       "label:get/set finish pushDebugGroup popDebugGroup insertDebugMarker setBindGroup "
       "setPipeline setIndexBuffer setVertexBuffer draw drawIndexed drawIndirect "
       "drawIndexedIndirect setImmediates"},
      {"GPURenderPassEncoder",
       "label:get/set setViewport setScissorRect setBlendConstant setStencilReference "
       "beginOcclusionQuery endOcclusionQuery executeBundles end pushDebugGroup popDebugGroup "
       "insertDebugMarker setBindGroup setPipeline setIndexBuffer setVertexBuffer draw "
       "drawIndexed drawIndirect drawIndexedIndirect setImmediates"},
      {"GPURenderPipeline", "label:get/set getBindGroupLayout"},
      {"GPUSampler", "label:get/set"},
      {"GPUCompilationInfo", "messages:get"},
      {"GPUCompilationMessage",
       "message:get type:get lineNum:get linePos:get offset:get length:get"},
      {"GPUShaderModule", "label:get/set getCompilationInfo"},
      {"GPUSupportedFeatures", "[setlike_set]"},
      {"GPUSupportedLimits",
       "maxTextureDimension1D:get maxTextureDimension2D:get maxTextureDimension3D:get "
       "maxTextureArrayLayers:get maxBindGroups:get maxBindGroupsPlusVertexBuffers:get "
       "maxBindingsPerBindGroup:get maxDynamicUniformBuffersPerPipelineLayout:get "
       "maxDynamicStorageBuffersPerPipelineLayout:get maxSampledTexturesPerShaderStage:get "
       "maxSamplersPerShaderStage:get maxStorageBuffersPerShaderStage:get "
       "maxStorageBuffersInVertexStage:get maxStorageBuffersInFragmentStage:get "
       "maxStorageTexturesPerShaderStage:get maxStorageTexturesInVertexStage:get "
       "maxStorageTexturesInFragmentStage:get maxUniformBuffersPerShaderStage:get "
       "maxUniformBufferBindingSize:get maxStorageBufferBindingSize:get "
       "minUniformBufferOffsetAlignment:get minStorageBufferOffsetAlignment:get "
       "maxVertexBuffers:get maxBufferSize:get maxVertexAttributes:get "
       "maxVertexBufferArrayStride:get maxInterStageShaderVariables:get "
       "maxColorAttachments:get maxColorAttachmentBytesPerSample:get "
       "maxComputeWorkgroupStorageSize:get maxComputeInvocationsPerWorkgroup:get "
       "maxComputeWorkgroupSizeX:get maxComputeWorkgroupSizeY:get maxComputeWorkgroupSizeZ:get "
       "maxComputeWorkgroupsPerDimension:get maxImmediateSize:get"},
      {"GPUTexture",
       "label:get/set width:get height:get depthOrArrayLayers:get mipLevelCount:get "
       "sampleCount:get dimension:get format:get usage:get destroy createView"},
      {"GPUTextureView", "label:get/set"},
      {"GPUExternalTexture", ""},
      {"GPUBlas", "label:get"},
      {"GPUTlas", "label:get maxInstances:get setInstance setInstanceTransforms clear"},
      {"UnsafeWindowSurface", "getContext present resize"},
      {"GPUCanvasContext", "canvas:get configure unconfigure getCurrentTexture"},
  };
  // Ties the rows to the class count, so a class added to the binding without a row here fails the
  // test.
  ASSERT_EQ(std::size(cases), kClassCount);
  for (const Case& c : cases) {
    // The class name is added to the failure text, because the compared strings do not contain it.
    EXPECT_EQ(Run(std::string("shape(") + c.cls + ")"), c.shape) << c.cls;
  }
}

// Every class is tried in three ways: `new` without arguments, `new` with some, and a plain call
// without `new`. The outcomes go into a Set, so 29 * 3 = 87 attempts collapse into one message
// only if all of them agree; a single deviating class would add a second part to the joined text.
// The 29 are the 33 classes without the three that have no constructor entry and without
// UnsafeWindowSurface, whose constructor is real.
TEST_F(ClassTableTest, IllegalConstructorsThrowWhateverTheArguments) {
  EXPECT_EQ(Run(R"js(
    const illegal = [GPU, WGSLLanguageFeatures, GPUAdapter, GPUAdapterInfo, GPUBindGroup,
      GPUBindGroupLayout, GPUBuffer, GPUCommandBuffer, GPUCommandEncoder, GPUComputePassEncoder,
      GPUComputePipeline, GPUDevice, GPUDeviceLostInfo, GPUPipelineLayout, GPUQuerySet, GPUQueue,
      GPURenderBundle, GPURenderBundleEncoder, GPURenderPassEncoder, GPURenderPipeline,
      GPUSampler, GPUShaderModule, GPUSupportedFeatures, GPUSupportedLimits, GPUTexture,
      GPUTextureView, GPUBlas, GPUTlas, GPUCanvasContext];
    const shown = new Set();
    for (const C of illegal) {
      shown.add(show(() => new C()));
      shown.add(show(() => new C({}, 1, 'x')));
      shown.add(show(() => C()));
    }
    [illegal.length, ...shown].join(' | ')
  )js"),
            "29 | TypeError: Illegal constructor");
  // Classes without a constructor entry make plain objects, which no entry accepts.
  EXPECT_EQ(Run("show(() => Object.getOwnPropertyDescriptor(GPUCompilationInfo.prototype, "
                "'messages').get.call(new GPUCompilationInfo()))"),
            "TypeError: expected GPUCompilationInfo");
}

// An object that is an instance of the class under test is skipped, since its receiver would be
// accepted; the GPU object, for example, is not tried on GPU's own entries. For an accessor the
// getter is called, not the setter. Each deviation is written to `problems` and does not stop the
// loop, so one run reports all of them. The plain object is an instance of none of the classes, so
// recording asynchronous entries for it alone lists each entry once and not once per foreign
// object.
TEST_F(ClassTableTest, ReceiversAreCheckedAcrossClassesAndAsynchronousEntriesReject) {
  // Every method and getter of every class called on objects of other classes and on a plain
  // object: synchronous entries throw, asynchronous ones return a rejected promise. Arguments
  // are passed so that the count check passes.
  EXPECT_EQ(testing::EvalAndSettle(*runtime_, R"js(
    const gpu = createGpu();
    const foreign = [{}, gpu, gpu.wgslLanguageFeatures, newBuffer('b', 1)];
    const classes = [GPU, WGSLLanguageFeatures, GPUAdapter, GPUAdapterInfo, GPUBindGroup,
      GPUBindGroupLayout, GPUBuffer, GPUCommandBuffer, GPUCommandEncoder, GPUComputePassEncoder,
      GPUComputePipeline, GPUDevice, GPUDeviceLostInfo, GPUPipelineLayout, GPUQuerySet, GPUQueue,
      GPURenderBundle, GPURenderBundleEncoder, GPURenderPassEncoder, GPURenderPipeline,
      GPUSampler, GPUCompilationInfo, GPUCompilationMessage, GPUShaderModule,
      GPUSupportedFeatures, GPUSupportedLimits, GPUTexture, GPUTextureView, GPUExternalTexture,
      GPUBlas, GPUTlas, UnsafeWindowSurface, GPUCanvasContext];
    globalThis.problems = [];
    globalThis.asyncEntries = [];
    const args = [1, 2, 3, 4, 5, 6];
    for (const C of classes) {
      for (const key of Reflect.ownKeys(C.prototype)) {
        if (key === 'constructor') continue;
        const d = Object.getOwnPropertyDescriptor(C.prototype, key);
        const fn = d.get ?? d.value;
        for (const self of foreign) {
          if (self instanceof C) continue;
          const expected = `expected ${C.name}`;
          let result;
          try {
            result = fn.apply(self, args);
          } catch (e) {
            if (!(e instanceof TypeError) || e.message !== expected) {
              problems.push(`${C.name}.${String(key)} threw ${e.message}`);
            }
            continue;
          }
          if (!(result instanceof Promise)) {
            problems.push(`${C.name}.${String(key)} returned ${result}`);
            continue;
          }
          if (self === foreign[0]) asyncEntries.push(`${C.name}.${String(key)}`);
          result.then(() => problems.push(`${C.name}.${String(key)} resolved`), (e) => {
            if (!(e instanceof TypeError) || e.message !== expected) {
              problems.push(`${C.name}.${String(key)} rejected ${e.message}`);
            }
          });
        }
      }
    }
    'done'
  )js"),
            "done");
  // Read only after the promises have settled, because a wrong rejection or an unexpected resolve
  // is recorded from a promise callback, after the loop itself has ended. The entries are joined
  // by line breaks so that a failure prints them all.
  EXPECT_EQ(Run("problems.join('\\n')"), "");
  // The loop accepts both a throw and a rejection, so this list is what fixes which entries
  // reject. An entry that changed from one to the other would leave `problems` empty and show up
  // only here. The order is that of the class list and then of each prototype. GPUDevice.lost and
  // GPUShaderModule.getCompilationInfo are absent, so with a wrong receiver they have to throw at
  // once and not return a rejected promise.
  EXPECT_EQ(Run("asyncEntries.join(' ')"),
            "GPU.requestAdapter GPUAdapter.requestDevice GPUBuffer.mapAsync "
            "GPUDevice.createComputePipelineAsync GPUDevice.createRenderPipelineAsync "
            "GPUDevice.popErrorScope GPUQueue.onSubmittedWorkDone");
}

// The receiver is a plain object in every row, yet the first three report the argument count,
// which shows that the count is checked before the receiver. The object given to `call` is the
// receiver and is not counted, so `call({}, 1, 2)` passes two arguments. The message names the
// class but not the entry, with 'call' in its place for createBuffer, writeBuffer and draw alike.
// It says "1 argument" but "3 arguments", so both forms have a row.
TEST_F(ClassTableTest, ArgumentCountMessagesNameTheClass) {
  struct Case {
    const char* call;
    const char* shown;
  } cases[] = {
      {"GPUDevice.prototype.createBuffer.call({})",
       "TypeError: Failed to execute 'call' on 'GPUDevice': 1 argument required, but only 0 "
       "present"},
      {"GPUQueue.prototype.writeBuffer.call({}, 1, 2)",
       "TypeError: Failed to execute 'call' on 'GPUQueue': 3 arguments required, but only 2 "
       "present"},
      {"GPURenderPassEncoder.prototype.draw.call({})",
       "TypeError: Failed to execute 'call' on 'GPURenderPassEncoder': 1 argument required, but "
       "only 0 present"},
      // Entries without a count go straight to the receiver.
      {"GPUDevice.prototype.createSampler.call({})", "TypeError: expected GPUDevice"},
  };
  for (const Case& c : cases) {
    // The call is wrapped in an arrow function so that it runs inside the try block of `show`;
    // evaluated directly as an argument, it would throw before `show` was entered.
    EXPECT_EQ(Run(std::string("show(() => ") + c.call + ")"), c.shown) << c.call;
  }
}

// The language features object is made once per GPU object: reading the getter twice gives the
// same object, and a second GPU gives a different one. The entry under the `setlike_set` symbol
// returns a real Set, and spreading it follows insertion order, so the expected text fixes the
// order of the three feature names too. The outer join uses commas and the inner one spaces, which
// keeps the feature names together as one of the seven results.
TEST_F(ClassTableTest, GpuEntriesOfThisLayer) {
  EXPECT_EQ(Run(R"js(
    const gpu = createGpu();
    const features = gpu.wgslLanguageFeatures;
    const set = features[Symbol.for('setlike_set')]();
    [gpu instanceof GPU, gpu.getPreferredCanvasFormat(), features === gpu.wgslLanguageFeatures,
     features instanceof WGSLLanguageFeatures, set instanceof Set, [...set].join(' '),
     createGpu().wgslLanguageFeatures !== features].join()
  )js"),
            "true,bgra8unorm,true,true,true,readonly_and_readwrite_storage_textures "
            "packed_4x8_integer_dot_product pointer_composite_access,true");
}

}  // namespace
}  // namespace kestrine

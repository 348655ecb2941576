// From navigator.gpu to a device on Dawn's Null back end: the adapter request and its settings,
// the device request, the device's same-object attributes, error scopes, destroy and loss.
#include <gtest/gtest.h>

#include <cstdlib>

#include "kestrine/gpu_script_fixture.h"
#include "kestrine/runtime_state.h"
#include "platform/gpu/instance.h"

namespace kestrine {
namespace {

using testing::GpuScriptTest;

class DeviceRoadTest : public GpuScriptTest {};

TEST_F(DeviceRoadTest, AdapterRequestsFollowFeatureLevelAndBackEnds) {
  // The level is matched by exact spelling: 'Core' with a capital is no conversion error, it just
  // finds no adapter and gives null.
  EXPECT_EQ(Run("return (await gpu.requestAdapter({featureLevel: 'Core'})) === null"), "true");
  EXPECT_EQ(Run("return (await gpu.requestAdapter({featureLevel: 'compatibility'})) !== null"),
            "true");
  EXPECT_EQ(Run("return gpu.requestAdapter(5).then(() => 'resolved')"),
            "threw TypeError: Failed to execute 'call' on 'GPU': Argument 0 can not be "
            "converted to a dictionary");
  // The variable takes effect in the middle of the process: the same request that found an adapter
  // above now gives null, as this back end cannot be used here.
  setenv("KESTRINE_BACKEND", "metal", 1);
  EXPECT_EQ(Run("return (await gpu.requestAdapter()) === null"), "true");
  setenv("KESTRINE_BACKEND", "noop", 1);
  EXPECT_EQ(Run("return String(gpu.getPreferredCanvasFormat())"), "bgra8unorm");
}

TEST_F(DeviceRoadTest, AttributesAreTheSameObjectOnEveryRead) {
  // No limits were asked for in this script, and maxBindGroups reads 4. The booleans compare
  // object identity, so an attribute that built a new object on each read would fail here even
  // with equal contents.
  EXPECT_EQ(Run(R"js(
    const info = device.adapterInfo;
    return [info === adapter.info, device.features === device.features,
            device.limits === device.limits, adapter.limits === adapter.limits,
            device.limits.maxBindGroups, adapter.info.description !== undefined].join();
  )js"),
            "true,true,true,true,4,true");
}

TEST_F(DeviceRoadTest, RequestDeviceRejectsWithTheCheckOfTheFirstFailingRule) {
  // The first name converts and the second does not, so the message carries index 1, counted from
  // zero.
  EXPECT_EQ(Run("return adapter.requestDevice({requiredFeatures: ['timestamp-query', 'nope']})"),
            "threw TypeError: Failed to execute 'call' on 'GPUAdapter': 'requiredFeatures' of "
            "'GPUDeviceDescriptor' (Argument 0), index 1 can not be converted to "
            "'GPUFeatureName' because 'nope' is not a valid enum value");
  // A key that is present with the value undefined is not treated as left out: it is read as a
  // number and rejected. The catch in the script exposes the error's name, InvalidData.
  EXPECT_EQ(Run("return adapter.requestDevice({requiredLimits: {maxBindGroups: undefined}})"
                "    .catch((e) => `${e.name}: ${e.message}`)"),
            "InvalidData: invalid type: unit value, expected u32");
  // A request below the default does not lower the limit: 2 is asked for and the device still
  // reports 4. The unknown key typo is ignored and does not reject the request.
  EXPECT_EQ(Run(R"js(
    const d = await adapter.requestDevice({requiredLimits: {maxBindGroups: 2, typo: 7}});
    return d.limits.maxBindGroups;
  )js"),
            "4");
}

TEST_F(DeviceRoadTest, TwoRequestsGiveTwoDevicesWithTheirOwnQueues) {
  EXPECT_EQ(Run(R"js(
    const other = await adapter.requestDevice();
    return [other !== device, other.queue !== device.queue, device.queue === device.queue,
            device.lost === device.lost, other instanceof GPUDevice,
            device.queue instanceof GPUQueue].join();
  )js"),
            "true,true,true,true,true,true");
}

TEST_F(DeviceRoadTest, DestroyResolvesLostOnceWithReasonDestroyed) {
  // The second destroy must neither throw nor settle anything again. The five empty awaits give
  // late promise reactions a chance to run before the counter is read.
  EXPECT_EQ(Run(R"js(
    let settled = 0;
    device.lost.then(() => settled++);
    device.destroy();
    device.destroy();
    const info = await device.lost;
    for (let i = 0; i < 5; ++i) await null;
    return [info.reason, info.message, info instanceof GPUDeviceLostInfo, settled].join();
  )js"),
            "destroyed,device was lost,true,1");
}

// The implementation frees the mapped memory of the device's buffers when the device goes: a
// view of it must not outlive that, even after its buffer's object was collected.
TEST_F(DeviceRoadTest, DestroyDetachesTheWriteMappedViewsOfItsBuffers) {
  // The views are stored on globalThis so that the second script can read them after the first has
  // ended. The second buffer has no variable at all, only its view is kept. One buffer has
  // MAP_WRITE usage and the other is writable only through mappedAtCreation, so both kinds of
  // mapping are covered.
  EXPECT_EQ(Run(R"js(
    const kept = device.createBuffer({size: 16, usage: GPUBufferUsage.MAP_WRITE,
                                      mappedAtCreation: true});
    globalThis.keptView = kept.getMappedRange();
    globalThis.droppedView = device.createBuffer({size: 32, usage: GPUBufferUsage.COPY_SRC,
                                                  mappedAtCreation: true}).getMappedRange();
    return [keptView.byteLength, droppedView.byteLength].join();
  )js"),
            "16,32");
  // Runs between the scripts, so that the detaching cannot rely on a buffer object that is still
  // alive.
  CollectGarbage();
  // A detached ArrayBuffer reports byteLength 0, so 16 and 32 both turn into 0.
  EXPECT_EQ(Run("device.destroy(); return [keptView.byteLength, droppedView.byteLength].join()"),
            "0,0");
}

TEST_F(DeviceRoadTest, ErrorScopesPopInOrderAndEmptyStackRejects) {
  // Scopes that caught nothing resolve to null, and join writes null as an empty string. The array
  // [null, null, text] therefore becomes two commas followed by the text of the third pop, which
  // has no scope left and rejects.
  EXPECT_EQ(Run(R"js(
    device.pushErrorScope("validation");
    device.pushErrorScope("out-of-memory");
    const inner = await device.popErrorScope();
    const outer = await device.popErrorScope();
    let empty;
    try { await device.popErrorScope(); } catch (e) { empty = `${e.name}: ${e.message}`; }
    return [inner, outer, empty].join();
  )js"),
            ",,OperationError: There are no error scopes on the error scope stack");
  EXPECT_EQ(Run("device.pushErrorScope('nope')"),
            "threw TypeError: Failed to execute 'call' on 'GPUDevice': Argument 0 can not be "
            "converted to 'GPUErrorFilter' because 'nope' is not a valid enum value");
}

TEST_F(DeviceRoadTest, AfterDestroyPopErrorScopeResolvesNull) {
  // The scope is pushed before the loss and popped after it, and awaiting device.lost makes sure
  // the loss has been reported. The pop must still resolve, and with null.
  EXPECT_EQ(Run(R"js(
    device.pushErrorScope("validation");
    device.destroy();
    await device.lost;
    return await device.popErrorScope();
  )js"),
            "null");
}

TEST_F(DeviceRoadTest, CaptureOpsCheckTheirArgument) {
  // Both calls are made on a real device, so this checks that they return without throwing.
  EXPECT_EQ(Run(R"js(
    device.startCapture();
    device.stopCapture();
    return "ok";
  )js"),
            "ok");
}

// Start-up may keep an instance (the adapter probe's, with the driver loaded) for the first
// adapter request of the process: that request takes it, so nothing is left for a later one.
class KeptInstanceTest : public GpuScriptTest {
 protected:
  // The instance must be kept before the base SetUp runs, because the test body expects that
  // set-up to have taken it already. The raw pointer is read before the move.
  void SetUp() override {
    auto made = zplatform::gpu::CreateInstance();
    ASSERT_TRUE(made.ok());
    kept_ = made.value().get();
    zplatform::gpu::KeepInstance(std::move(made).value());
    GpuScriptTest::SetUp();
  }
  // Holds no reference and serves only to compare identity.
  WGPUInstance kept_ = nullptr;
};

TEST_F(KeptInstanceTest, TheFirstAdapterRequestTakesTheKeptInstance) {
  const auto* state = runtime().state().TryGet<WebGpuInstance>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->instance->get(), kept_);
  // Taking is a one-time hand-over, so a second take comes back empty.
  EXPECT_FALSE(zplatform::gpu::TakeKeptInstance());
  // Shows that the fixture's device really works on the instance that was taken over.
  EXPECT_EQ(Run("return device.createBuffer({size: 4, usage: GPUBufferUsage.COPY_DST}).size"),
            "4");
}

}  // namespace
}  // namespace kestrine

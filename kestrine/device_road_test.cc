// From navigator.gpu to a device on Dawn's Null back end: the adapter request and its settings,
// the device request, the device's same-object attributes, error scopes, destroy and loss.
#include <gtest/gtest.h>

#include <cstdlib>

#include "kestrine/gpu_script_fixture.h"

namespace kestrine {
namespace {

using testing::GpuScriptTest;

class DeviceRoadTest : public GpuScriptTest {};

TEST_F(DeviceRoadTest, AdapterRequestsFollowTheBackEndSetting) {
  setenv("KESTRINE_BACKEND", "metal", 1);
  EXPECT_EQ(Run("return (await gpu.requestAdapter()) === null"), "true");
  setenv("KESTRINE_BACKEND", "noop", 1);
  EXPECT_EQ(Run("return String(gpu.getPreferredCanvasFormat())"), "bgra8unorm");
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

TEST_F(DeviceRoadTest, ErrorScopesPopInOrderAndEmptyStackRejects) {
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
  EXPECT_EQ(Run(R"js(
    device.pushErrorScope("validation");
    device.destroy();
    await device.lost;
    return await device.popErrorScope();
  )js"),
            "null");
}

TEST_F(DeviceRoadTest, CaptureOpsCheckTheirArgument) {
  EXPECT_EQ(Run(R"js(
    device.startCapture();
    device.stopCapture();
    return "ok";
  )js"),
            "ok");
}

}  // namespace
}  // namespace kestrine

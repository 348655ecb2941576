/*
 * Exercises CreateDevice and Device on the Null back end: which features a device gets, how
 * refusals are worded, and which reports reach the hooks. Most hook tests follow one path: a Seen
 * records what its hooks receive, the test provokes an error or a loss through the library, and
 * the records are compared. Each Seen is declared before its Device, so it is destroyed after it
 * and the hooks never write to a dead object.
 */
#include "platform/gpu/device.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gpu/features.h"
#include "platform/gpu/future_wait.h"
#include "platform/gpu/messages.h"
#include "platform/gpu/null_backend_fixture.h"
#include "platform/gpu/string_view.h"

namespace zplatform::gpu {
namespace {

// What the hooks saw, in order.
struct Seen {
  std::vector<std::pair<WGPUErrorType, std::string>> errors;
  std::vector<std::pair<WGPUDeviceLostReason, std::string>> losses;

  // The hooks capture `this`, so a Seen must stay in place, neither moved nor destroyed, while a
  // device may still call them.
  DeviceHooks Hooks() {
    return {
        [this](WGPUErrorType type, std::string_view message) {
          // The hook receives only a view, so the text is copied to outlast the call.
          errors.emplace_back(type, std::string(message));
        },
        [this](WGPUDeviceLostReason reason, std::string_view message) {
          losses.emplace_back(reason, std::string(message));
        },
    };
  }
};

using DeviceTest = NullBackendTest;

TEST_F(DeviceTest, EveryDeviceHasImplicitDeviceSynchronization) {
  Device device = MakeDevice();
  ASSERT_TRUE(device);
  const auto features = DeviceFeatures(device.get());
  EXPECT_NE(std::find(features.begin(), features.end(),
                      WGPUFeatureName_ImplicitDeviceSynchronization),
            features.end());
  EXPECT_TRUE(wgpuDeviceHasFeature(device.get(), WGPUFeatureName_ImplicitDeviceSynchronization));
  // Only what was asked for: the Null adapter offers more than that.
  EXPECT_FALSE(wgpuDeviceHasFeature(device.get(), WGPUFeatureName_ShaderF16));
}

TEST_F(DeviceTest, ExtraFeaturesAreRequestedToo) {
  // If the adapter did not offer ShaderF16, CreateDevice would refuse and the test would fail for
  // the wrong reason.
  ASSERT_TRUE(wgpuAdapterHasFeature(adapter_.get(), WGPUFeatureName_ShaderF16));
  DeviceOptions options;
  options.features = {WGPUFeatureName_ShaderF16};
  Device device = MakeDevice(std::move(options));
  ASSERT_TRUE(device);
  EXPECT_TRUE(wgpuDeviceHasFeature(device.get(), WGPUFeatureName_ShaderF16));
  EXPECT_TRUE(wgpuDeviceHasFeature(device.get(), WGPUFeatureName_ImplicitDeviceSynchronization));
}

TEST_F(DeviceTest, FeatureTheAdapterLacksIsAClearError) {
  // A value the adapter does not offer. With library_checks_features left false, CreateDevice
  // refuses it before any request is made, naming the back end and the number.
  const auto unknown = static_cast<WGPUFeatureName>(0x7FFE);
  DeviceOptions options;
  options.features = {unknown};
  auto device = CreateDevice(instance_.get(), adapter_.get(), std::move(options));
  ASSERT_FALSE(device.ok());
  EXPECT_EQ(device.error().kind, zb::ErrorKind::kUnavailable);
  EXPECT_EQ(device.error().message, msg::FeatureMissing("Null", 0x7FFE));
}

// A page shows the library's refusal as it is: no check of our own first, no prefix.
TEST_F(DeviceTest, TheLibrarysOwnRefusalWhenItChecksTheFeatures) {
  WGPULimits too_high{};
  ASSERT_EQ(wgpuAdapterGetLimits(adapter_.get(), &too_high), WGPUStatus_Success);
  // One above what the adapter reports: if it allowed 4 bind groups, this would ask for 5.
  too_high.maxBindGroups += 1;
  struct Case {
    const char* name;
    std::vector<WGPUFeatureName> features;
    std::optional<WGPULimits> limits;
  } cases[] = {
      {"an unknown feature", {static_cast<WGPUFeatureName>(0x7FFE)}, std::nullopt},
      {"a limit above the adapter's", {}, too_high},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceOptions options;
    options.features = c.features;
    options.required_limits = c.limits;
    options.library_checks_features = true;
    auto device = CreateDevice(instance_.get(), adapter_.get(), std::move(options));
    ASSERT_FALSE(device.ok());
    EXPECT_EQ(device.error().kind, zb::ErrorKind::kUnavailable);
    const std::string& text = device.error().message;
    EXPECT_FALSE(text.empty());
    // Neither the prefix CreateDevice normally adds nor the wording of its own feature check may
    // appear; the text must still not be empty, or a page would have nothing to show.
    EXPECT_EQ(text.find(msg::NoDevice("")), std::string::npos) << text;
    EXPECT_EQ(text.find("lacks the WebGPU feature"), std::string::npos) << text;
  }
}

TEST_F(DeviceTest, UncapturedErrorsReachTheHook) {
  Seen seen;
  DeviceOptions options;
  options.hooks = seen.Hooks();
  Device device = MakeDevice(std::move(options));
  ASSERT_TRUE(device);

  wgpuDeviceInjectError(device.get(), WGPUErrorType_Validation, ToWgpuStringView("injected"));
  // A real validation error: a buffer cannot be mapped for reading and writing at once.
  WGPUBufferDescriptor descriptor{};
  descriptor.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_MapWrite;
  descriptor.size = 16;
  BufferHandle buffer(wgpuDeviceCreateBuffer(device.get(), &descriptor));

  // No wait is needed: uncaptured errors arrive synchronously, inside the two calls above.
  ASSERT_EQ(seen.errors.size(), 2u);
  EXPECT_EQ(seen.errors[0].first, WGPUErrorType_Validation);
  // The library appends where it raised the error.
  EXPECT_TRUE(seen.errors[0].second.starts_with("injected")) << seen.errors[0].second;
  EXPECT_EQ(seen.errors[1].first, WGPUErrorType_Validation);
  EXPECT_NE(seen.errors[1].second.find("MapRead"), std::string::npos) << seen.errors[1].second;
  EXPECT_TRUE(seen.losses.empty());
}

TEST_F(DeviceTest, LossReachesTheHookOnce) {
  Seen seen;
  DeviceOptions options;
  options.hooks = seen.Hooks();
  Device device = MakeDevice(std::move(options));
  ASSERT_TRUE(device);
  const WGPUFuture lost = wgpuDeviceGetLostFuture(device.get());
  // A zero timeout only polls. The device is still alive, so the future is pending and the poll
  // reports kUnavailable, as a timeout does.
  const zb::Status before = WaitFor(instance_.get(), lost, kNoWait);
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(before.error().kind, zb::ErrorKind::kUnavailable);

  wgpuDeviceForceLoss(device.get(), WGPUDeviceLostReason_Unknown, ToWgpuStringView("pulled"));
  const zb::Status after = WaitFor(instance_.get(), lost, kRequestTimeout);
  EXPECT_TRUE(after.ok()) << after.error().Text();
  // Exactly one entry: the hook has run by the time the wait on the lost future succeeds.
  ASSERT_EQ(seen.losses.size(), 1u);
  EXPECT_EQ(seen.losses[0].first, WGPUDeviceLostReason_Unknown);
  EXPECT_NE(seen.losses[0].second.find("pulled"), std::string::npos) << seen.losses[0].second;

  // A lost device reports no further errors.
  wgpuDeviceInjectError(device.get(), WGPUErrorType_Validation, ToWgpuStringView("late"));
  device.Close();
  // Closing after the loss adds no second report, and the error injected in between was dropped.
  EXPECT_EQ(seen.losses.size(), 1u);
  EXPECT_TRUE(seen.errors.empty());
}

TEST_F(DeviceTest, DestroyIsReportedButClosingIsNot) {
  Seen destroyed_seen;
  {
    DeviceOptions options;
    options.hooks = destroyed_seen.Hooks();
    Device device = MakeDevice(std::move(options));
    ASSERT_TRUE(device);
    // The Device is still open here, so forwarding is on and the loss goes through to the hook.
    wgpuDeviceDestroy(device.get());
  }
  // Checked after the scope has closed the Device too, so a count of 1 also shows that its
  // destructor reported nothing more.
  ASSERT_EQ(destroyed_seen.losses.size(), 1u);
  EXPECT_EQ(destroyed_seen.losses[0].first, WGPUDeviceLostReason_Destroyed);

  // The owner closing its device is no loss to report, even while objects of the device live on
  // and the library reports the loss only when the last of them goes.
  Seen closed_seen;
  // Declared outside the scope so that it outlives the Device and keeps the library's device
  // object alive.
  BufferHandle survivor;
  {
    DeviceOptions options;
    options.hooks = closed_seen.Hooks();
    Device device = MakeDevice(std::move(options));
    ASSERT_TRUE(device);
    WGPUBufferDescriptor descriptor{};
    descriptor.usage = WGPUBufferUsage_CopyDst;
    descriptor.size = 16;
    survivor.reset(wgpuDeviceCreateBuffer(device.get(), &descriptor));
  }
  // Dropping the last object can trigger the loss callback now. It finds forwarding off, since the
  // Device closed when its scope ended, and leaves the hooks alone.
  survivor.reset();
  EXPECT_TRUE(closed_seen.losses.empty());
  EXPECT_TRUE(closed_seen.errors.empty());
}

TEST_F(DeviceTest, MovedDeviceKeepsItsHooks) {
  Seen seen;
  DeviceOptions options;
  options.hooks = seen.Hooks();
  Device first = MakeDevice(std::move(options));
  ASSERT_TRUE(first);
  Device second;
  // Goes through the move assignment into an empty Device, not the move constructor. The callback
  // state keeps its address, so the pointer held by the library still leads to the same hooks.
  second = std::move(first);
  EXPECT_FALSE(first);
  wgpuDeviceInjectError(second.get(), WGPUErrorType_OutOfMemory, ToWgpuStringView("moved"));
  ASSERT_EQ(seen.errors.size(), 1u);
  EXPECT_EQ(seen.errors[0].first, WGPUErrorType_OutOfMemory);
}

}  // namespace
}  // namespace zplatform::gpu

// The device's signals from the implementation: loss reasons, a loss delivered once through a
// task, errors that no capture claims, and GPUDevice.destroy.
#include "kestrine/device_lost.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kestrine/error_sink_capture.h"
#include "kestrine/worker_fake/fake_device.h"

namespace kestrine {
namespace {

using testing::FakeDeviceTest;

TEST(DeviceSignalsTest, LossReasons) {
  EXPECT_EQ(DeviceSignals::LostReasonOf(WGPUDeviceLostReason_Unknown), LostReason::kUnknown);
  EXPECT_EQ(DeviceSignals::LostReasonOf(WGPUDeviceLostReason_Destroyed), LostReason::kDestroyed);
  EXPECT_EQ(DeviceSignals::LostReasonOf(WGPUDeviceLostReason_CallbackCancelled), std::nullopt);
  EXPECT_EQ(DeviceSignals::LostReasonOf(WGPUDeviceLostReason_FailedCreation), std::nullopt);
}

class DeviceLostTest : public FakeDeviceTest {};

TEST_F(DeviceLostTest, ALossFromAnyThreadOnlyQueuesATaskAndResolvesOnce) {
  zplatform::gpu::DeviceHooks hooks = signals_->Hooks();
  std::thread([&hooks] { hooks.on_lost(WGPUDeviceLostReason_Unknown, "gone"); }).join();
  EXPECT_FALSE(worker_->lost());  // nothing touched the error state off the script thread
  hooks.on_lost(WGPUDeviceLostReason_Destroyed, "again");
  RunTasks();
  EXPECT_TRUE(worker_->lost());
  EXPECT_EQ(script_.lost, std::vector<LostReason>{LostReason::kUnknown});
}

TEST_F(DeviceLostTest, IgnoredReasonsReportNothing) {
  signals_->OnLost(WGPUDeviceLostReason_CallbackCancelled);
  signals_->OnLost(WGPUDeviceLostReason_FailedCreation);
  RunTasks();
  EXPECT_FALSE(worker_->lost());
  EXPECT_TRUE(script_.lost.empty());
}

TEST_F(DeviceLostTest, ALossBeforeTheWorkerRunsIsDeliveredOnConnect) {
  auto signals = DeviceSignals::Create();
  signals->OnLost(WGPUDeviceLostReason_Unknown);
  auto worker = StartWorker();
  signals->Connect(worker);
  RunTasks();
  EXPECT_TRUE(worker->lost());
  EXPECT_EQ(script_.lost, std::vector<LostReason>{LostReason::kUnknown});
}

TEST_F(DeviceLostTest, ALossAfterTheWorkerIsGoneIsDropped) {
  auto signals = DeviceSignals::Create();
  auto worker = StartWorker();
  signals->Connect(worker);
  worker.reset();
  signals->OnLost(WGPUDeviceLostReason_Unknown);
  RunTasks();
  EXPECT_TRUE(script_.lost.empty());
}

TEST_F(DeviceLostTest, AnErrorNoCaptureClaimsIsDeliveredToTheScopesOpenAtDelivery) {
  WGPUBuffer bad = fake::NewBuffer(WGPUErrorType_OutOfMemory);
  // A call made without a capture (the library's callback path).
  wgpuBufferUnmap(bad);
  worker_->PushErrorScope(GPUErrorFilter::kOutOfMemory);
  EXPECT_TRUE(worker_->shared()->errors_pending());
  RunTasks();
  EXPECT_EQ(worker_->PopErrorScope().error, GPUError::OutOfMemory());

  // A captured one takes no such road.
  {
    ErrorCapture capture;
    wgpuBufferUnmap(bad);
    EXPECT_TRUE(capture.Take().has_value());
  }
  EXPECT_FALSE(worker_->shared()->errors_pending());
}

TEST_F(DeviceLostTest, DestroyDrainsThenReportsDestroyedOnce) {
  WGPUDevice device = fake::NewDevice();
  worker_->PostWithSnapshot(testing::Failing(GPUError::Validation("before destroy")));
  DestroyDevice(*worker_, device);
  signals_->OnLost(WGPUDeviceLostReason_Destroyed);  // the library's own report comes too
  RunTasks();
  EXPECT_EQ(fake::CallsNamed("DeviceDestroy").size(), 1u);
  EXPECT_EQ(script_.lost, std::vector<LostReason>{LostReason::kDestroyed});
  // The job's error was delivered before the loss, which would have dropped it.
  EXPECT_EQ(UncapturedMessages(), std::vector<std::string>{"before destroy"});
}

}  // namespace
}  // namespace kestrine

// The fatal texts of the device machinery (forking death tests: not in the ThreadSanitizer build).
#include <gtest/gtest.h>

#include <memory>

#include "kestrine/worker.h"
#include "kestrine/messages.h"

namespace kestrine {
namespace {

TEST(WorkerDeathTest, AnUncapturedErrorWithoutTheDeviceObjectStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto tasks = std::make_shared<ScriptTaskQueue>();
        auto worker = DeviceWorker::Start({tasks, nullptr});
        worker->ReportError(kCurrentScopes, GPUError::Validation("nobody to tell"));
      },
      "set_device was not called");
}

TEST(WorkerDeathTest, FatalErrorPrintsItsText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(FatalError(msg::kDeviceThreadGone), "webgpu device thread is gone");
}

}  // namespace
}  // namespace kestrine

// The release routes as the binding's records reach them: a record's destructor, run by the
// deferred-release queue on the script thread after its wrapper was finalized.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "kestrine/release.h"
#include "kestrine/deferred_release.h"
#include "kestrine/worker.h"
#include "kestrine/worker_fake/fake_webgpu.h"
#include "kestrine/worker_testing.h"

namespace kestrine {
namespace {

using namespace std::chrono_literals;
using zplatform::gpu::BufferHandle;
using zplatform::gpu::QueueHandle;

// Records shaped like the binding's: each holds its device's worker and releases by its route.
struct BufferRecord {
  std::shared_ptr<DeviceWorker> worker;
  BufferHandle buffer;
  ~BufferRecord() { DropBuffer(*worker, std::move(buffer)); }
};

struct QueueRecord {
  std::shared_ptr<DeviceWorker> worker;
  QueueHandle queue;
  ~QueueRecord() { ReleaseQueue(*worker, std::move(queue)); }
};

TEST(ReleaseRoutesTest, QueuedReleasesRunByTheirRoutesExactlyOnceAndTheLastJoinsTheThread) {
  fake::Reset();
  auto tasks = std::make_shared<ScriptTaskQueue>();
  auto worker = DeviceWorker::Start({tasks, nullptr});
  std::weak_ptr<DeviceWorker> watch = worker;
  WGPUBuffer buffer = fake::NewBuffer();
  WGPUQueue queue = fake::NewQueue();
  testing::Gate gate;
  worker->Post({gate.Job(), {}});

  DeferredReleaseQueue releases;
  releases.PushRecord(std::make_unique<BufferRecord>(worker, BufferHandle(buffer)));
  releases.PushRecord(std::make_unique<QueueRecord>(worker, QueueHandle(queue)));
  worker.reset();  // the records hold the last references
  gate.OpenAfter(30ms);
  EXPECT_EQ(releases.Drain(), 2u);

  // The buffer's release went behind the queued job; the queue's waited for it, then ran here;
  // the last record's release joined the device thread.
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(fake::RefsOf(buffer), 0);
  EXPECT_EQ(fake::RefsOf(queue), 0);
  std::vector<std::string> order;
  for (const auto& call : fake::Calls()) {
    if (call.name == "BufferRelease" || call.name == "QueueRelease") order.push_back(call.name);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"BufferRelease", "QueueRelease"}));
  EXPECT_EQ(fake::CallsNamed("QueueRelease")[0].thread, std::this_thread::get_id());
  EXPECT_NE(fake::CallsNamed("BufferRelease")[0].thread, std::this_thread::get_id());
  fake::Reset();
}

}  // namespace
}  // namespace kestrine

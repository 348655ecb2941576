// GPUQuerySet on Dawn's Null back end: creation, type and count, destroy ordered behind the
// device thread's queued jobs, and release under forced collection.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "kestrine/gpu_script_fixture.h"
#include "kestrine/buffer.h"
#include "kestrine/query_set.h"
#include "kestrine/resources_test_support.h"
#include "kestrine/worker_testing.h"

namespace kestrine {
namespace {

using namespace std::chrono_literals;
using testing::GlobalRecord;

class QuerySetTest : public testing::ResourcesScriptTest {};

constexpr char kDevicePrefix[] = "threw TypeError: Failed to execute 'call' on 'GPUDevice': ";

TEST_F(QuerySetTest, CreationAndAttributes) {
  EXPECT_EQ(Run("const q = device.createQuerySet({type: 'occlusion', count: 4, label: 'q'});"
                "return [q.label, q.type, q.count].join();"),
            "q,occlusion,4");
  EXPECT_EQ(Uncaptured(), "");
  // Timestamps need a feature this device lacks: refused by the library, the record answers.
  EXPECT_EQ(Run("const q = device.createQuerySet({type: 'timestamp', count: 4});"
                "return [q.type, q.count].join();"),
            "timestamp,4");
  EXPECT_EQ(Uncaptured().rfind("GPUValidationError: ", 0), 0u);
  EXPECT_EQ(Run("device.createQuerySet({type: 'occlusion', count: -1}); return 'made';"),
            std::string(kDevicePrefix) +
                "'count' of 'GPUQuerySetDescriptor' (Argument 0) is outside the accepted range "
                "of $0 to $4294967295, inclusive");
  EXPECT_EQ(Run("device.createQuerySet(undefined); return 'made';"),
            std::string(kDevicePrefix) +
                "Argument 0 can not be converted to 'GPUQuerySetDescriptor' because 'count' is "
                "required in 'GPUQuerySetDescriptor'");
  EXPECT_EQ(Run("device.createQuerySet({count: 1}); return 'made';"),
            std::string(kDevicePrefix) +
                "'type' of 'GPUQuerySetDescriptor' (Argument 0) can not be converted to a enum");
  EXPECT_EQ(Run("device.createQuerySet(); return 'made';"),
            std::string(kDevicePrefix) + "1 argument required, but only 0 present");
}

TEST_F(QuerySetTest, DestroyRepeatsAndTheRecordKeepsAnswering) {
  EXPECT_EQ(Run("const q = device.createQuerySet({type: 'occlusion', count: 2});"
                "q.destroy(); q.destroy(); return [q.type, q.count].join();"),
            "occlusion,2");
  EXPECT_EQ(Uncaptured(), "");
}

// A submit that uses the query set, posted before destroy, still finds it alive: destroy waits
// its turn behind the device thread's jobs.
TEST_F(QuerySetTest, DestroyIsOrderedBehindQueuedWork) {
  ASSERT_EQ(Run("globalThis.q = device.createQuerySet({type: 'occlusion', count: 2});"
                "globalThis.b = device.createBuffer({size: 256, usage: 0x200}); return 'ok';"),
            "ok");
  device::GPUDevice& device = Device();
  DeviceWorker& worker = *device.worker;
  WGPUQuerySet query_set = GlobalRecord<query_set::GPUQuerySet>(runtime(), "q")->raw();
  WGPUBuffer buffer = GlobalRecord<kestrine::buffer::GPUBuffer>(runtime(), "b")->raw();
  wgpuQuerySetAddRef(query_set);
  wgpuBufferAddRef(buffer);
  testing::Gate gate;
  worker.Post(WorkerJob{gate.Job(), {}});
  // The submit as the queue's would run: on the device thread, behind the gate.
  worker.PostWithSnapshot([&device, query_set, buffer]() -> std::optional<GPUError> {
    auto error = testing::SubmitDirect(device, [&](WGPUCommandEncoder encoder) {
      wgpuCommandEncoderResolveQuerySet(encoder, query_set, 0, 2, buffer, 0);
    });
    wgpuQuerySetRelease(query_set);
    wgpuBufferRelease(buffer);
    if (!error) return std::nullopt;
    return MapImplError(ErrorRule::kByType, *error);
  });
  const uint64_t posted = worker.posted();
  EXPECT_EQ(Run("q.destroy(); return 'ok';"), "ok");
  EXPECT_EQ(worker.posted(), posted + 1);
  gate.Open();
  worker.Drain();
  EXPECT_EQ(Uncaptured(), "");
}

TEST_F(QuerySetTest, ReleaseUnderForcedCollection) {
  DeviceWorker& worker = *Device().worker;
  ASSERT_EQ(Run("(() => { for (let i = 0; i < 16; i++) {"
                "  const q = device.createQuerySet({type: 'occlusion', count: 1});"
                "  if (i % 2) q.destroy(); } })(); return 'ok';"),
            "ok");
  testing::Gate gate;
  worker.Post(WorkerJob{gate.Job(), {}});
  const uint64_t posted = worker.posted();
  CollectGarbage();
  // Released at once on the script thread, even while the device thread is busy.
  EXPECT_EQ(worker.posted(), posted);
  gate.Open();
  EXPECT_EQ(Uncaptured(), "");
}

}  // namespace
}  // namespace kestrine

// Buffer writes, clears and copies decoded from records land in page order on the Vulkan back
// end (lavapipe): batched and direct writes into one buffer, a batch split by its bound, and the
// encoder's copy and clear, read back through a mapped buffer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "host/src/wire/testing/data_records.h"
#include "host/src/wire/testing/wire_fixture.h"
#include "platform/gpu/future_wait.h"

namespace zantrel_host::wire {
namespace {

using namespace testing;  // NOLINT: ids and record helpers of the fixture

constexpr uint32_t kTarget = 40;    // COPY_DST | COPY_SRC
constexpr uint32_t kReadback = 41;  // MAP_READ | COPY_DST
constexpr uint32_t kEncoder = 50;
constexpr uint32_t kCommands = 51;
constexpr uint32_t kSize = 65536;

class DataLavapipeTest : public WireFixture {
 protected:
  zplatform::gpu::Backend backend() const override { return zplatform::gpu::Backend::kVulkan; }

  void SetUp() override {
    WireFixture::SetUp();
    MakeBuffers();
  }

  void MakeBuffers() {
    const std::string size = std::to_string(kSize);
    Put(JsonRecord(kOpCreate, 1, kTarget, R"({"size": )" + size + R"(, "usage": 12})"));
    Put(JsonRecord(kOpCreate, 1, kReadback, R"({"size": )" + size + R"(, "usage": 9})"));
    Flush();
    ASSERT_TRUE(Errors().empty());
  }

  // Copies the target into the read-back buffer through records and returns its bytes.
  std::vector<uint8_t> ReadTarget(std::vector<std::vector<uint32_t>> before_copy = {}) {
    Put(Record(kOpEncoder, {kEncoder}));
    for (const auto& record : before_copy) Put(record);
    Put(Record(kOpCopyBufferToBuffer, {kEncoder, kTarget, 0, kReadback, 0, kSize}));
    Put(Record(kOpFinish, {kEncoder, kCommands}));
    Put(Submit({kCommands}));
    Flush();
    EXPECT_EQ(Errors(), std::vector<std::string>{});

    const WGPUBuffer readback =
        std::get<zplatform::gpu::BufferHandle>(wire_->Slot(kReadback)).get();
    struct Mapped {
      std::atomic<bool> done{false};
      WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
    } mapped;
    WGPUBufferMapCallbackInfo info{};
    info.mode = WGPUCallbackMode_WaitAnyOnly;
    info.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* self, void*) {
      static_cast<Mapped*>(self)->status = status;
      static_cast<Mapped*>(self)->done = true;
    };
    info.userdata1 = &mapped;
    const WGPUFuture future = wgpuBufferMapAsync(readback, WGPUMapMode_Read, 0, kSize, info);
    EXPECT_TRUE(
        zplatform::gpu::WaitFor(instance_.get(), future, zplatform::gpu::kRequestTimeout).ok());
    EXPECT_EQ(mapped.status, WGPUMapAsyncStatus_Success);
    const auto* bytes =
        static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(readback, 0, kSize));
    std::vector<uint8_t> out;
    if (bytes != nullptr) out.assign(bytes, bytes + kSize);
    wgpuBufferUnmap(readback);
    return out;
  }
};

TEST_F(DataLavapipeTest, ADirectWriteOverABatchedOneLandsAfterIt) {
  Build({{"ZANTREL_WIRE_PIPES", "0"}, {"ZANTREL_WIRE_WBATCH", "64"}});
  MakeBuffers();
  // Batched, then direct (larger than the batch takes) over its end, then batched again inside
  // the direct one.
  Put(WriteBuf(kTarget, 0, Counting(16, 1)));
  Put(WriteBuf(kTarget, 8, std::vector<uint8_t>(128, 0xaa)));
  Put(WriteBuf(kTarget, 12, std::vector<uint8_t>(4, 0xbb)));
  std::vector<uint8_t> expected(kSize, 0);
  const std::vector<uint8_t> counting = Counting(16, 1);
  std::copy(counting.begin(), counting.end(), expected.begin());
  std::fill(expected.begin() + 8, expected.begin() + 136, 0xaa);
  std::fill(expected.begin() + 12, expected.begin() + 16, 0xbb);
  EXPECT_EQ(ReadTarget(), expected);
}

TEST_F(DataLavapipeTest, WritesPastTheBoundAllLandInOrder) {
  wire_->SetWriteBatchBoundForTesting(4096);
  std::vector<uint8_t> expected(kSize, 0);
  // 64 writes of 1 KiB, then each second one again with other bytes: sixteen batches.
  for (uint32_t i = 0; i < 64; ++i) {
    const auto bytes = Counting(1024, static_cast<uint8_t>(i));
    Put(WriteBuf(kTarget, i * 1024, bytes));
    std::copy(bytes.begin(), bytes.end(), expected.begin() + i * 1024);
  }
  for (uint32_t i = 0; i < 64; i += 2) {
    const std::vector<uint8_t> bytes(1024, static_cast<uint8_t>(0xf0 ^ i));
    Put(WriteBuf(kTarget, i * 1024, bytes));
    std::copy(bytes.begin(), bytes.end(), expected.begin() + i * 1024);
  }
  EXPECT_EQ(ReadTarget(), expected);
}

TEST_F(DataLavapipeTest, TheBatchLandsBeforeTheSubmittedCommands) {
  Put(WriteBuf(kTarget, 0, std::vector<uint8_t>(1024, 0x11)));
  Put(WriteBuf(kTarget, kSize / 2, std::vector<uint8_t>(1024, 0x22)));
  Flush();
  ASSERT_EQ(wire_->write_batch().copies.size(), 2u);
  // The clear from 256 to the end runs after both batched writes, so only their first 256
  // bytes stay.
  std::vector<uint8_t> expected(kSize, 0);
  std::fill(expected.begin(), expected.begin() + 256, 0x11);
  EXPECT_EQ(ReadTarget({Record(kOpClearBuffer, {kEncoder, kTarget, 256, 0xffffffff})}), expected);
}

}  // namespace
}  // namespace zantrel_host::wire

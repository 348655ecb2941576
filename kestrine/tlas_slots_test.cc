// The instance slots of a GPUTlas record without an isolate: lazy storage, the used count, the
// BLAS references the slots hold, the 64-bit range test of setInstanceTransforms, the borrow
// rule, and what a build assembles from the slots.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "kestrine/ray_tracing.h"
#include "kestrine/ray_tracing_build.h"
#include "kestrine/ray_tracing_messages.h"
#include "kestrine/ray_tracing_test_backend.h"

namespace kestrine::ray_tracing {
namespace {

using testing::RecordingBackend;

Transform Filled(float value) {
  Transform t;
  t.fill(value);
  return t;
}

std::vector<std::byte> BytesOf(const std::vector<Transform>& transforms, size_t extra = 0) {
  std::vector<std::byte> bytes(transforms.size() * sizeof(Transform) + extra);
  if (!transforms.empty()) std::memcpy(bytes.data(), transforms.data(), transforms.size() * 48);
  return bytes;
}

class TlasSlotsTest : public ::testing::Test {
 protected:
  std::unique_ptr<GPUTlas> MakeTlas(uint32_t max_instances) {
    auto tlas = std::make_unique<GPUTlas>();
    tlas->backend = backend_;
    tlas->id = 100;
    tlas->max_instances = max_instances;
    return tlas;
  }
  std::shared_ptr<BlasHandle> MakeBlas(AccelerationStructureId id) {
    return std::make_shared<BlasHandle>(nullptr, backend_, id);
  }
  // The ops recorded since the last call, as "op id" texts.
  std::vector<std::string> Calls() {
    std::vector<std::string> out;
    for (const auto& call : backend_->Take()) {
      out.push_back(call["op"].get<std::string>() +
                    (call.contains("id") ? " " + call["id"].dump() : ""));
    }
    return out;
  }

  std::shared_ptr<RecordingBackend> backend_ = std::make_shared<RecordingBackend>();
};

TEST_F(TlasSlotsTest, StorageGrowsOnlyToTheHighestIndexFilled) {
  // The largest count a script may announce costs nothing until slots are filled.
  auto tlas = MakeTlas(4294967295u);
  EXPECT_EQ(tlas->slots.stored(), 0u);
  auto blas = MakeBlas(1);
  ASSERT_TRUE(tlas->FillSlot(5, blas, Filled(1), 0, 0xFF).ok());
  EXPECT_EQ(tlas->slots.stored(), 6u);
  EXPECT_EQ(tlas->used, 6u);
  // Emptying or moving transforms past the storage touches nothing.
  tlas->EmptySlot(4000000000u);
  ASSERT_TRUE(tlas->SetTransforms(4294967000u, BytesOf({Filled(2), Filled(3)})).ok());
  EXPECT_EQ(tlas->slots.stored(), 6u);
  EXPECT_TRUE(tlas->CheckIndex(4294967294u).ok());
  auto refused = tlas->CheckIndex(4294967295u);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().class_name, "RangeError");
  EXPECT_EQ(refused.error().message, "instance index 4294967295 >= maxInstances 4294967295");
}

TEST_F(TlasSlotsTest, TransformRangeIsTestedIn64Bits) {
  auto tlas = MakeTlas(4);
  auto blas = MakeBlas(1);
  ASSERT_TRUE(tlas->FillSlot(3, blas, Filled(1), 0, 0xFF).ok());
  struct Case {
    uint32_t first;
    size_t transforms;
    size_t extra_bytes;
    bool ok;
  } cases[] = {
      {4, 0, 0, true},             // first = maxInstances with no data
      {3, 1, 4, true},             // a 13th float is ignored
      {3, 2, 0, false},
      {4294967295u, 1, 0, false},  // 2^32 - 1 + 1 wraps to 0 in 32 bits
      {4294967295u, 0, 44, false}, // 11 floats write nothing, but the first is still tested
      {0, 4, 0, true},
  };
  for (const Case& c : cases) {
    std::vector<Transform> transforms(c.transforms, Filled(7));
    auto result = tlas->SetTransforms(c.first, BytesOf(transforms, c.extra_bytes));
    EXPECT_EQ(result.ok(), c.ok) << c.first << " " << c.transforms;
    if (!result.ok()) {
      EXPECT_EQ(result.error().class_name, "RangeError");
      EXPECT_EQ(result.error().message, msg::kTransformsOutOfRange);
    }
  }
}

TEST_F(TlasSlotsTest, TransformsGoOnlyToFilledSlotsAndLeaveTheRestAlone) {
  auto tlas = MakeTlas(8);
  auto blas = MakeBlas(1);
  ASSERT_TRUE(tlas->FillSlot(0, blas, Filled(1), 7, 3).ok());
  ASSERT_TRUE(tlas->FillSlot(2, blas, Filled(1), 0, 0xFF).ok());
  ASSERT_TRUE(tlas->SetTransforms(0, BytesOf({Filled(5), Filled(6), Filled(7)}, 47)).ok());
  InstanceSlots::Read read(tlas->slots);
  std::span<const TlasInstanceSlot> slots = read.slots();
  EXPECT_EQ(slots[0].transform, Filled(5));
  EXPECT_FALSE(slots[1].blas);  // skipped, still empty
  EXPECT_EQ(slots[2].transform, Filled(7));
  EXPECT_EQ(slots[0].custom_data, 7u);
  EXPECT_EQ(slots[0].mask, 3);
  EXPECT_EQ(tlas->used, 3u);
}

TEST_F(TlasSlotsTest, SlotsHoldTheirBlasAndLetItGo) {
  auto tlas = MakeTlas(4);
  auto first = MakeBlas(1);
  auto second = MakeBlas(2);
  ASSERT_TRUE(tlas->FillSlot(0, first, Filled(1), 0, 0xFF).ok());
  ASSERT_TRUE(tlas->FillSlot(1, first, Filled(1), 0, 0xFF).ok());
  EXPECT_EQ(first.use_count(), 3);
  // The same BLAS again keeps the slot's reference as it is.
  ASSERT_TRUE(tlas->FillSlot(0, first, Filled(2), 0, 0xFF).ok());
  EXPECT_EQ(first.use_count(), 3);

  // The script object goes; the slots keep the BLAS alive until they let go of it.
  std::weak_ptr<BlasHandle> watched = first;
  first.reset();
  EXPECT_EQ(Calls(), std::vector<std::string>{});
  ASSERT_TRUE(tlas->FillSlot(0, second, Filled(1), 0, 0xFF).ok());
  EXPECT_FALSE(watched.expired());
  tlas->EmptySlot(1);
  EXPECT_EQ(Calls(), std::vector<std::string>{"dropBlas 1"});
  EXPECT_EQ(tlas->used, 2u);  // emptying never lowers it

  second.reset();
  tlas->Clear();
  EXPECT_EQ(tlas->used, 0u);
  EXPECT_EQ(Calls(), std::vector<std::string>{"dropBlas 2"});

  // The TLAS's own drop comes before the BLASes its slots still hold.
  auto third = MakeBlas(3);
  ASSERT_TRUE(tlas->FillSlot(3, third, Filled(1), 0, 0xFF).ok());
  third.reset();
  tlas.reset();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"dropTlas 100", "dropBlas 3"}));
}

TEST_F(TlasSlotsTest, BuildPassesUsedSlotsWithEmptyOnesInPlaceAndATlasListedTwice) {
  auto tlas = MakeTlas(16);
  auto blas = MakeBlas(1);
  ASSERT_TRUE(tlas->FillSlot(0, blas, Filled(1), 9, 0x0F).ok());
  ASSERT_TRUE(tlas->FillSlot(1, blas, Filled(2), 0, 0xFF).ok());
  ASSERT_TRUE(tlas->FillSlot(2, blas, Filled(3), 0, 0xFF).ok());
  tlas->EmptySlot(1);
  auto cleared = MakeTlas(4);
  cleared->id = 200;
  ASSERT_TRUE(cleared->FillSlot(1, blas, Filled(1), 0, 0xFF).ok());
  cleared->Clear();

  const GPUTlas* list[] = {tlas.get(), cleared.get(), tlas.get()};
  ASSERT_EQ(RunBuild(*backend_, nullptr, {}, list), std::nullopt);
  auto calls = backend_->Take();
  ASSERT_EQ(calls.size(), 1u);
  const auto& packages = calls[0]["tlas"];
  ASSERT_EQ(packages.size(), 3u);
  EXPECT_EQ(packages[0].dump(), packages[2].dump());
  EXPECT_EQ(packages[0]["id"], 100);
  EXPECT_EQ(packages[0]["lowest"], 3);
  ASSERT_EQ(packages[0]["instances"].size(), 3u);
  EXPECT_EQ(packages[0]["instances"][0]["customData"], 9);
  EXPECT_EQ(packages[0]["instances"][0]["mask"], 15);
  EXPECT_TRUE(packages[0]["instances"][1].is_null());
  EXPECT_EQ(packages[0]["instances"][2]["transform"][11], 3.0);
  // After clear: no instances and a lowest untouched index of 0.
  EXPECT_EQ(packages[1].dump(), R"({"id":200,"instances":[],"lowest":0})");
  EXPECT_EQ(calls[0]["blas"].dump(), "[]");
}

TEST_F(TlasSlotsTest, AnEditWhileABuildReadsTheSlotsIsFatal) {
  auto tlas = MakeTlas(4);
  EXPECT_DEATH(
      {
        InstanceSlots::Read read(tlas->slots);
        tlas->Clear();
      },
      "borrowed while being edited");
  // Shared borrows go together.
  InstanceSlots::Read first(tlas->slots);
  InstanceSlots::Read second(tlas->slots);
  EXPECT_EQ(second.slots().size(), 0u);
}

}  // namespace
}  // namespace kestrine::ray_tracing

/*
 * Checks size and lookups at sparse ids, and that a reference from At stays valid while the vector
 * of page pointers grows.
 */
#include "host/src/wire/id_table.h"

#include <gtest/gtest.h>

namespace zantrel_host::wire {
namespace {

TEST(IdTableTest, SizeIsOnePastTheHighestStoredIdAndUnstoredIdsAreEmpty) {
  IdTable table;
  EXPECT_EQ(table.size(), 0u);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(table.Get(0)));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(table.Get(0xffffffff)));
  table.At(kMaxClientId - 1) = PendingSlot{};
  table.At(5) = PendingSlot{};
  EXPECT_EQ(table.size(), kMaxClientId);
  // Covers direct neighbours of a stored id, ids between the two stored ones, and ids at or past
  // size().
  const uint32_t empty_ids[] = {0, 4, 6, 1023, 1024, 5000, kMaxClientId - 2, kMaxClientId,
                                0xffffffff};
  for (const uint32_t id : empty_ids) {
    EXPECT_TRUE(std::holds_alternative<std::monostate>(table.Get(id))) << id;
  }
  EXPECT_TRUE(std::holds_alternative<PendingSlot>(table.Get(5)));
  EXPECT_TRUE(std::holds_alternative<PendingSlot>(table.Get(kMaxClientId - 1)));
}

TEST(IdTableTest, ASlotStaysWhereItIsWhileTheTableGrows) {
  IdTable table;
  WireSlot& first = table.At(1);
  first = PendingSlot{std::make_shared<PipeJobSlot>()};
  const auto job = std::get<PendingSlot>(first).job;
  // A step of 997 is wider than a 64-slot page, so each store makes a new page and the vector of
  // page pointers has to reallocate along the way.
  for (uint32_t id = 2; id < kMaxClientId; id += 997) table.At(id) = PendingSlot{};
  EXPECT_EQ(&table.At(1), &first);
  EXPECT_EQ(std::get<PendingSlot>(first).job, job);
}

}  // namespace
}  // namespace zantrel_host::wire

/*
 * Feeds a StagingPool buffers of chosen capacities through GiveBack, draws from it with
 * TakeFilled, and reads Capacities to see what stayed and in which order. Each test builds its own
 * pools, so no state carries over. Capacity identifies a buffer here, since pooled buffers are
 * empty.
 */
#include "kestrine/staging_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kestrine {
namespace {

std::vector<uint8_t> WithCapacity(size_t capacity) {
  std::vector<uint8_t> buffer;
  buffer.reserve(capacity);
  return buffer;
}

std::vector<uint8_t> Bytes(size_t size) { return std::vector<uint8_t>(size, 7); }

TEST(StagingPoolTest, TakesTheFirstBufferThatFitsAndMovesTheLastIntoItsPlace) {
  StagingPool pool;
  pool.GiveBack(WithCapacity(64));
  pool.GiveBack(WithCapacity(4096));
  pool.GiveBack(WithCapacity(128));
  const std::vector<uint8_t> bytes = Bytes(100);
  // For 100 bytes, 64 is too small and 4096 is the first fit, though 128 would be tighter; 128
  // then moves into the freed slot.
  std::vector<uint8_t> taken = pool.TakeFilled(bytes);
  EXPECT_EQ(taken.capacity(), 4096u);
  EXPECT_EQ(taken, bytes);
  EXPECT_EQ(pool.Capacities(), (std::vector<size_t>{64, 128}));
}

TEST(StagingPoolTest, ANewBufferHasExactlyTheSizeAndNoBytesAllocateNothing) {
  StagingPool pool;
  pool.GiveBack(WithCapacity(16));
  EXPECT_EQ(pool.TakeFilled(Bytes(17)).capacity(), 17u);
  EXPECT_EQ(pool.Capacities(), std::vector<size_t>{16});

  StagingPool empty;
  EXPECT_EQ(empty.TakeFilled({}).capacity(), 0u);
  // With buffers pooled, no bytes take the first one.
  EXPECT_EQ(pool.TakeFilled({}).capacity(), 16u);
  EXPECT_TRUE(pool.Capacities().empty());
}

TEST(StagingPoolTest, KeepsEightEmptiedBuffersAndFreesTheNinth) {
  StagingPool pool;
  for (size_t i = 1; i <= 9; ++i) {
    // The ninth buffer, of 90 bytes, meets a full pool.
    std::vector<uint8_t> buffer = Bytes(i * 10);
    pool.GiveBack(std::move(buffer));
  }
  EXPECT_EQ(pool.Capacities(), (std::vector<size_t>{10, 20, 30, 40, 50, 60, 70, 80}));
  // Given back emptied, capacity kept: the next take reuses it with its own bytes only.
  std::vector<uint8_t> reused = pool.TakeFilled(Bytes(5));
  EXPECT_EQ(reused.size(), 5u);
  EXPECT_EQ(reused.capacity(), 10u);
}

}  // namespace
}  // namespace kestrine

/*
 * Checks the region from both sides: queued host writes against what the page reads, bounds, and
 * waiting. The last two tests run a second thread and loop until the final value arrives, so a
 * lost wake-up or store shows as a hang rather than a failed expectation.
 */
#include "platform/shared_region/memory/memory_region.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <thread>

namespace zplatform::shared_region {
namespace {

using std::chrono::steady_clock;

TEST(MemoryRegionTest, HostWritesReachThePageOnlyAtPublishBytesBeforeWords) {
  MemoryRegion region(4096);
  EXPECT_EQ(region.SizeBytes(), 4096u);
  const std::array<std::byte, 3> bytes{std::byte{1}, std::byte{2}, std::byte{3}};
  region.StoreWord(2, 7);
  region.WriteBytes(100, bytes);
  region.StoreWord(2, 9);  // the later store of the same word wins
  EXPECT_TRUE(region.HasUnpublished());
  EXPECT_EQ(region.PageLoadWord(2), 0u);
  EXPECT_EQ(region.PageBytes()[100], std::byte{0});

  region.Publish();
  EXPECT_FALSE(region.HasUnpublished());
  EXPECT_EQ(region.publish_count(), 1u);
  EXPECT_EQ(region.PageLoadWord(2), 9u);
  EXPECT_EQ(region.View()[2], 9u);
  EXPECT_EQ(region.PageBytes()[101], std::byte{2});
}

// 64 bytes are words 0 to 15. Host writes that cross the end are dropped whole, whereas
// PageWriteWords keeps the part that fits: words 14 and 15 are stored and the 7 is lost.
TEST(MemoryRegionTest, WritesBeyondTheRegionAreDropped) {
  MemoryRegion region(64);
  const std::array<std::byte, 8> bytes{};
  region.StoreWord(16, 1);
  region.WriteBytes(60, bytes);
  region.WriteBytes(65, bytes);
  EXPECT_FALSE(region.HasUnpublished());
  EXPECT_EQ(region.LoadWord(16), 0u);
  const std::array<uint32_t, 3> words{5, 6, 7};
  region.PageWriteWords(14, words);
  EXPECT_EQ(region.View()[14], 5u);
  EXPECT_EQ(region.View()[15], 6u);
}

TEST(MemoryRegionTest, WaitEndsAtTheDeadlineWithoutAChange) {
  MemoryRegion region(64);
  region.PageStoreWord(9, 4);
  EXPECT_EQ(region.WaitWordChange(9, 4, steady_clock::now() + std::chrono::milliseconds(5)), 4u);
  // The word already differs from 3, so this returns without waiting, even with no real deadline.
  EXPECT_EQ(region.WaitWordChange(9, 3, steady_clock::time_point::max()), 4u);
}

// The waiter may miss values in between, but 100 is stored last and stays, so the loop ends.
TEST(MemoryRegionTest, APageStoreOnAnotherThreadEndsTheWait) {
  MemoryRegion region(64);
  std::thread page([&] {
    for (uint32_t v = 1; v <= 100; ++v) region.PageStoreWord(12, v);
  });
  uint32_t seen = 0;
  while (seen != 100) seen = region.WaitWordChange(12, seen, steady_clock::time_point::max());
  page.join();
  EXPECT_EQ(region.LoadWord(12), 100u);
}

TEST(MemoryRegionTest, PublishedBytesAreVisibleOnceTheWordIs) {
  MemoryRegion region(2048);
  std::thread host([&] {
    for (uint32_t v = 1; v <= 200; ++v) {
      const uint32_t payload = v * 3;
      std::array<std::byte, 4> bytes;
      std::memcpy(bytes.data(), &payload, 4);
      // Places run from byte 204 to 1003, inside the region and clear of word 3 at bytes 12 to 15.
      region.WriteBytes(200 + 4 * v, bytes);
      region.StoreWord(3, v);
      region.Publish();
    }
  });
  uint32_t seen = 0;
  while (seen != 200) {
    // This acquire load pairs with the release store in Publish: once it returns v, the bytes
    // copied before that store are visible.
    const uint32_t now = region.PageLoadWord(3);
    if (now != seen) {
      // Each value's bytes have their own place, written once before the word that names it.
      uint32_t payload = 0;
      std::memcpy(&payload, region.PageBytes().data() + 200 + 4 * now, 4);
      EXPECT_EQ(payload, now * 3);
      seen = now;
    }
  }
  host.join();
}

}  // namespace
}  // namespace zplatform::shared_region

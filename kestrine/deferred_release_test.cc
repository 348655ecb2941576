#include "kestrine/deferred_release.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrine {
namespace {

TEST(DeferredReleaseQueueTest, RunsEachReleaseOnceInOrderIncludingThosePushedWhileDraining) {
  std::vector<std::string> ran;
  DeferredReleaseQueue queue;
  queue.PushTask([&] { ran.push_back("buffer of device 1"); });
  queue.PushTask([&] {
    ran.push_back("device 1");
    // A release that lets go of something else: it runs in the same drain, after the rest.
    queue.PushTask([&] { ran.push_back("worker of device 1"); });
    // A drain started from inside a release does nothing; the outer one goes on.
    EXPECT_EQ(queue.Drain(), 0u);
  });
  queue.PushTask([&] { ran.push_back("texture of device 2"); });
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(queue.Drain(), 4u);
  EXPECT_EQ(ran, (std::vector<std::string>{"buffer of device 1", "device 1",
                                           "texture of device 2", "worker of device 1"}));
  EXPECT_EQ(queue.Drain(), 0u);
  EXPECT_EQ(ran.size(), 4u);
}

struct Counted {
  explicit Counted(int* count) : count(count) {}
  ~Counted() { ++*count; }
  int* count;
};

TEST(DeferredReleaseQueueTest, RecordsAreDestroyedByTheDrainAndLeftoversByTheQueue) {
  int destroyed = 0;
  {
    DeferredReleaseQueue queue;
    queue.PushRecord(std::make_unique<Counted>(&destroyed));
    queue.PushRecord(std::make_unique<Counted>(&destroyed));
    EXPECT_EQ(destroyed, 0);
    queue.Drain();
    EXPECT_EQ(destroyed, 2);
    queue.PushRecord(std::make_unique<Counted>(&destroyed));
  }
  EXPECT_EQ(destroyed, 3);
}

}  // namespace
}  // namespace kestrine

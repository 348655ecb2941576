// The device thread's job channel underneath: order across segment boundaries, values left at
// the end, and a consumer side that changes hands between threads while the producer pushes
// (the ThreadSanitizer build checks that each value is seen whole).
#include "kestrine/spsc_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace kestrine {
namespace {

// A value that writes its number to a log when it goes, unless it was moved from.
struct Logged {
  Logged() = default;
  Logged(int n, std::vector<int>* log) : n(n), log(log) {}
  Logged(Logged&& other) noexcept { *this = std::move(other); }
  Logged& operator=(Logged&& other) noexcept {
    Drop();
    n = std::exchange(other.n, -1);
    log = std::exchange(other.log, nullptr);
    return *this;
  }
  ~Logged() { Drop(); }
  void Drop() {
    if (log != nullptr) log->push_back(n);
    log = nullptr;
  }
  int n = -1;
  std::vector<int>* log = nullptr;
};

TEST(SpscQueueTest, ValuesComeOutInOrderAcrossSegmentsAndThoseLeftGoInOrderAtTheEnd) {
  std::vector<int> dropped;
  {
    SpscQueue<Logged, 4> queue;
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.Front(), nullptr);
    int next_in = 0;
    int next_out = 0;
    // Backlogs of growing and shrinking depth, so segments are made, left and taken again.
    for (int depth : {1, 3, 4, 5, 9, 2, 13, 8, 4}) {
      for (int i = 0; i < depth; ++i) queue.Push(Logged(next_in++, &dropped));
      for (int i = 0; i < depth - 1; ++i) {
        ASSERT_NE(queue.Front(), nullptr);
        EXPECT_EQ(queue.Front()->n, next_out);
        Logged value;
        ASSERT_TRUE(queue.TryPop(value));
        EXPECT_EQ(value.n, next_out++);
      }
    }
    EXPECT_FALSE(queue.empty());
    EXPECT_EQ(dropped.size(), static_cast<size_t>(next_out));
    dropped.clear();
    // One value of each backlog is still queued: 9 of them.
    EXPECT_EQ(next_in - next_out, 9);
  }
  ASSERT_EQ(dropped.size(), 9u);
  for (size_t i = 1; i < dropped.size(); ++i) EXPECT_LT(dropped[i - 1], dropped[i]);
}

TEST(SpscQueueTest, TheConsumerSideMayChangeThreadsWhileTheProducerPushes) {
  constexpr int kValues = 20000;
  SpscQueue<std::unique_ptr<int>, 8> queue;
  // Which consumer holds the side: 0 none, 1 or 2. A holder lets go after every few values.
  std::atomic<int> holder{0};
  std::atomic<int> next{0};
  std::vector<int> seen;  // plain: written only by the holder
  auto consume = [&](int me) {
    while (next.load() < kValues) {
      int none = 0;
      if (!holder.compare_exchange_strong(none, me)) {
        std::this_thread::yield();
        continue;
      }
      for (int i = 0; i < 3; ++i) {
        std::unique_ptr<int> value;
        if (!queue.TryPop(value)) break;
        seen.push_back(*value);
        next.fetch_add(1);
      }
      holder.store(0);
    }
  };
  std::thread first(consume, 1);
  std::thread second(consume, 2);
  for (int i = 0; i < kValues; ++i) queue.Push(std::make_unique<int>(i));
  first.join();
  second.join();
  EXPECT_TRUE(queue.empty());
  ASSERT_EQ(seen.size(), static_cast<size_t>(kValues));
  for (int i = 0; i < kValues; ++i) ASSERT_EQ(seen[i], i);
}

}  // namespace
}  // namespace kestrine

// An unbounded first-in first-out queue between one producing thread and one consuming side,
// without locks. Values live in fixed segments of slots chained in order; a segment the consumer
// has left goes back to the producer through a free list, so a queue that stays below its
// deepest backlog allocates nothing after it first reached it.
//
// The consuming side may change hands between threads (the device thread and a script thread
// that waits), one at a time: whoever hands it over must order that with an acquire/release pair
// of its own, as it would for any plain data.
//
// A push is published with a sequentially consistent store, so a consumer that announces that it
// is about to sleep (a sequentially consistent store of its own) and then looks at the queue
// either sees the value or is seen asleep by a producer that looks after its push.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace kestrine {

template <typename T, size_t kSegmentSlots = 64>
class SpscQueue {
  static_assert(kSegmentSlots > 0);

 public:
  SpscQueue() : head_segment_(new Segment), tail_segment_(head_segment_) {}
  SpscQueue(const SpscQueue&) = delete;
  SpscQueue& operator=(const SpscQueue&) = delete;
  // Values still queued go first to last. No thread may use the queue any more.
  ~SpscQueue() {
    T value;
    while (TryPop(value)) value = T();
    delete head_segment_;  // the chain holds only this one once empty
    Segment* free = free_.load(std::memory_order_acquire);
    while (free != nullptr) delete std::exchange(free, free->free_next);
  }

  // ---- Producer.
  void Push(T&& value) {
    Segment* segment = tail_segment_;
    // The successor is linked before the segment's last slot is published, so the consumer
    // leaves a segment (and gives it back) as soon as it took its last value. Taken before
    // anything changes: a failed allocation leaves the queue as it was.
    Segment* next = tail_index_ + 1 == kSegmentSlots ? TakeFreeSegment() : nullptr;
    segment->slots[tail_index_] = std::move(value);
    if (next != nullptr) {
      segment->next = next;
      tail_segment_ = next;
      tail_index_ = 0;
    } else {
      ++tail_index_;
    }
    const uint64_t pushed = pushed_.load(std::memory_order_relaxed) + 1;
    pushed_.store(pushed, std::memory_order_seq_cst);
  }

  // ---- Either side, any time: a snapshot that may be stale by the time it is used.
  bool empty() const {
    return popped_.load(std::memory_order_seq_cst) == pushed_.load(std::memory_order_seq_cst);
  }

  // ---- Consumer.
  // The oldest value, or null when the queue is empty. Stays valid until the next pop.
  T* Front() {
    if (popped_.load(std::memory_order_relaxed) == pushed_.load(std::memory_order_acquire)) {
      return nullptr;
    }
    return &head_segment_->slots[head_index_];
  }
  // Moves the oldest value out; its slot keeps only a moved-from (empty) value.
  bool TryPop(T& out) {
    T* front = Front();
    if (front == nullptr) return false;
    out = std::move(*front);
    *front = T();
    if (++head_index_ == kSegmentSlots) {
      Segment* done = head_segment_;
      head_segment_ = done->next;
      head_index_ = 0;
      GiveBack(done);
    }
    popped_.store(popped_.load(std::memory_order_relaxed) + 1, std::memory_order_seq_cst);
    return true;
  }

 private:
  struct Segment {
    std::array<T, kSegmentSlots> slots{};
    Segment* next = nullptr;       // the queue's chain: written by the producer, read by the
                                   // consumer after it saw the push of the segment's last slot
    Segment* free_next = nullptr;  // the free list's chain: written by the consumer
  };

  // A stack with one pusher (the consumer) and one popper (the producer): a popped segment can
  // only come back after the producer itself pushed it into the chain again, so the popper's
  // compare-exchange never mistakes a segment that left and returned for one that stayed.
  void GiveBack(Segment* segment) {
    segment->next = nullptr;
    Segment* top = free_.load(std::memory_order_relaxed);
    do {
      segment->free_next = top;
    } while (!free_.compare_exchange_weak(top, segment, std::memory_order_release,
                                          std::memory_order_relaxed));
  }
  Segment* TakeFreeSegment() {
    Segment* top = free_.load(std::memory_order_acquire);
    while (top != nullptr &&
           !free_.compare_exchange_weak(top, top->free_next, std::memory_order_acquire,
                                        std::memory_order_acquire)) {
    }
    return top != nullptr ? top : new Segment;
  }

  // Consumer side.
  Segment* head_segment_;
  size_t head_index_ = 0;
  alignas(64) std::atomic<uint64_t> popped_{0};
  // Producer side.
  alignas(64) std::atomic<uint64_t> pushed_{0};
  Segment* tail_segment_;
  size_t tail_index_ = 0;
  alignas(64) std::atomic<Segment*> free_{nullptr};
};

}  // namespace kestrine

// A first-in first-out queue over one circular array of slots. Taking a value out leaves its
// slot empty but allocated, so a queue that stays below its high-water mark allocates nothing
// after its first push; a full queue doubles its slots (it never refuses a push).
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace kestrine {

template <typename T>
class RingQueue {
 public:
  explicit RingQueue(size_t initial_capacity = 64) : initial_capacity_(initial_capacity) {}
  RingQueue(RingQueue&& other) noexcept { Swap(other); }
  RingQueue& operator=(RingQueue&& other) noexcept {
    RingQueue dropped(std::move(other));
    Swap(dropped);
    return *this;
  }
  // Values still queued go first to last, as they would have been taken.
  ~RingQueue() {
    while (!empty()) pop_front();
  }

  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }

  void push_back(T&& value) {
    if (size_ == capacity_) Grow();
    slots_[(head_ + size_) & (capacity_ - 1)] = std::move(value);
    ++size_;
  }
  T& front() { return slots_[head_]; }
  // Moves the front value out; its slot keeps only a moved-from (empty) value.
  T pop_front() {
    T value = std::move(slots_[head_]);
    slots_[head_] = T();
    head_ = (head_ + 1) & (capacity_ - 1);
    --size_;
    return value;
  }

  void Swap(RingQueue& other) noexcept {
    std::swap(slots_, other.slots_);
    std::swap(capacity_, other.capacity_);
    std::swap(head_, other.head_);
    std::swap(size_, other.size_);
    std::swap(initial_capacity_, other.initial_capacity_);
  }

 private:
  void Grow() {
    size_t capacity = capacity_ == 0 ? RoundUp(initial_capacity_) : capacity_ * 2;
    auto slots = std::make_unique<T[]>(capacity);
    for (size_t i = 0; i < size_; ++i) slots[i] = std::move(slots_[(head_ + i) & (capacity_ - 1)]);
    slots_ = std::move(slots);
    capacity_ = capacity;
    head_ = 0;
  }
  static size_t RoundUp(size_t n) {
    size_t capacity = 1;
    while (capacity < n) capacity *= 2;
    return capacity;
  }

  std::unique_ptr<T[]> slots_;
  size_t capacity_ = 0;  // a power of two, or 0 before the first push
  size_t head_ = 0;
  size_t size_ = 0;
  size_t initial_capacity_ = 64;
};

}  // namespace kestrine

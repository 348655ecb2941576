// A ring of the N newest values, kept in place: the per-frame records push one value per frame
// and must not allocate.
#pragma once

#include <array>
#include <cstddef>

namespace zantrel_host::presentation {

template <typename T, size_t N>
class FixedRing {
 public:
  static constexpr size_t kCapacity = N;

  // Appends `value`, dropping the oldest one when the ring is full.
  void Push(const T& value) {
    if (size_ < N) {
      items_[(head_ + size_) % N] = value;
      ++size_;
    } else {
      items_[head_] = value;
      head_ = (head_ + 1) % N;
    }
  }
  void Clear() { head_ = size_ = 0; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // i = 0 is the oldest / the newest value; i < size().
  const T& Oldest(size_t i) const { return items_[(head_ + i) % N]; }
  const T& Newest(size_t i) const { return items_[(head_ + size_ - 1 - i) % N]; }

 private:
  std::array<T, N> items_{};
  size_t head_ = 0;  // index of the oldest value
  size_t size_ = 0;
};

}  // namespace zantrel_host::presentation

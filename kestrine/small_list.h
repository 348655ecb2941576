// A list that keeps up to kInline values inside itself and moves them all to the heap only when
// more come. The hand-off's per-frame lists (the command buffers of a submit, the views of a
// canvas frame) hold one or two values; as vectors they cost an allocation and a free every frame.
// Values stay contiguous and in order; T must be default-constructible and movable.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

namespace kestrine {

template <typename T, size_t kInline>
class SmallList {
  static_assert(kInline > 0);

 public:
  SmallList() = default;
  SmallList(std::initializer_list<T> values) {
    for (const T& value : values) push_back(value);
  }
  SmallList(std::vector<T>&& values) {  // NOLINT: implicit, as the vector it replaces
    for (T& value : values) push_back(std::move(value));
  }
  SmallList(SmallList&& other) noexcept { TakeFrom(other); }
  SmallList& operator=(SmallList&& other) noexcept {
    if (this != &other) {
      clear();
      TakeFrom(other);
    }
    return *this;
  }
  SmallList(const SmallList&) = delete;
  SmallList& operator=(const SmallList&) = delete;

  void push_back(T value) {
    if (!spilled_) {
      if (size_ < kInline) {
        inline_[size_++] = std::move(value);
        return;
      }
      spill_.reserve(2 * kInline);
      for (size_t i = 0; i < size_; ++i) spill_.push_back(std::exchange(inline_[i], T()));
      size_ = 0;
      spilled_ = true;
    }
    spill_.push_back(std::move(value));
  }
  template <typename... Args>
  void emplace_back(Args&&... args) {
    push_back(T(std::forward<Args>(args)...));
  }
  // Removes the value at `at`; the ones after it move up.
  void erase(T* at) {
    T* last = end() - 1;
    for (T* value = at; value != last; ++value) *value = std::move(*(value + 1));
    if (spilled_) {
      spill_.pop_back();
    } else {
      *last = T();
      --size_;
    }
  }
  // Every value goes; the heap room, if any, is kept.
  void clear() {
    for (size_t i = 0; i < size_; ++i) inline_[i] = T();
    size_ = 0;
    spill_.clear();
    spilled_ = false;
  }

  size_t size() const { return spilled_ ? spill_.size() : size_; }
  bool empty() const { return size() == 0; }
  T* begin() { return spilled_ ? spill_.data() : inline_.data(); }
  T* end() { return begin() + size(); }
  const T* begin() const { return spilled_ ? spill_.data() : inline_.data(); }
  const T* end() const { return begin() + size(); }
  T& operator[](size_t i) { return begin()[i]; }
  const T& operator[](size_t i) const { return begin()[i]; }
  std::span<const T> span() const { return {begin(), size()}; }

 private:
  void TakeFrom(SmallList& other) {
    for (size_t i = 0; i < other.size_; ++i) inline_[i] = std::exchange(other.inline_[i], T());
    size_ = std::exchange(other.size_, 0);
    spill_ = std::move(other.spill_);
    other.spill_.clear();
    spilled_ = std::exchange(other.spilled_, false);
  }

  std::array<T, kInline> inline_{};
  size_t size_ = 0;       // values in inline_ while not spilled
  std::vector<T> spill_;  // every value once more than kInline came
  bool spilled_ = false;
};

}  // namespace kestrine

// A series that grows without moving what it holds: fixed blocks of kBlock entries, so that a long
// run neither copies its entries on growth nor touches more memory than it keeps (measured: a
// doubling vector made the scanout tracker cost about 0.7 us per present). Blocks are left
// uninitialised until written, and Clear keeps them for the next run, so appending after the
// first run allocates nothing.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

namespace zantrel_host::presentation {

template <typename T, size_t kBlock>
class BlockSeries {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "entries are copied into raw storage and never destroyed");
  static_assert(kBlock > 0 && (kBlock & (kBlock - 1)) == 0, "a power of two keeps indexing cheap");

 public:
  static constexpr size_t kBlockSize = kBlock;

  class Iterator {
   public:
    Iterator(const BlockSeries* series, size_t i) : series_(series), i_(i) {}
    const T& operator*() const { return (*series_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const Iterator& other) const = default;

   private:
    const BlockSeries* series_;
    size_t i_;
  };

  void Push(const T& value) {
    if (size_ == blocks_.size() * kBlock) blocks_.emplace_back(std::allocator<T>().allocate(kBlock));
    std::construct_at(blocks_[size_ / kBlock].get() + size_ % kBlock, value);
    ++size_;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // i < size().
  const T& operator[](size_t i) const { return blocks_[i / kBlock].get()[i % kBlock]; }
  const T& front() const { return (*this)[0]; }
  const T& back() const { return (*this)[size_ - 1]; }
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size_}; }

  std::vector<T> ToVector() const {
    std::vector<T> values;
    values.reserve(size_);
    for (const T& value : *this) values.push_back(value);
    return values;
  }

  // Drops every entry; the blocks stay for the entries to come.
  void Clear() { size_ = 0; }
  // Drops every entry and its memory.
  void Release() {
    blocks_.clear();
    blocks_.shrink_to_fit();
    size_ = 0;
  }

 private:
  struct Free {
    void operator()(T* block) const { std::allocator<T>().deallocate(block, kBlock); }
  };

  std::vector<std::unique_ptr<T, Free>> blocks_;
  size_t size_ = 0;
};

}  // namespace zantrel_host::presentation

// A shared region in this process's memory: the host side of SharedRegion over anonymous pages,
// with the page's side as plain methods. Host writes are queued and applied at Publish, so a test
// sees exactly what a page would see and when.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "platform/shared_region/shared_region.h"

namespace zplatform::shared_region {

class MemoryRegion final : public SharedRegion {
 public:
  // Zero-filled; the pages are only touched when written. `bytes` is rounded up to whole words.
  explicit MemoryRegion(size_t bytes);
  ~MemoryRegion() override;
  MemoryRegion(const MemoryRegion&) = delete;
  MemoryRegion& operator=(const MemoryRegion&) = delete;

  size_t SizeBytes() const override { return words_ * 4; }
  std::span<const uint32_t> View() const override { return {base_, words_}; }
  void StoreWord(size_t index, uint32_t value) override;
  void WriteBytes(size_t offset, std::span<const std::byte> bytes) override;
  void Publish() override;
  uint32_t LoadWord(size_t index) const override;
  uint32_t WaitWordChange(size_t index, uint32_t old_value,
                          std::chrono::steady_clock::time_point deadline) const override;

  // ---- the page's side
  void PageStoreWord(size_t index, uint32_t value);
  // Consecutive words from `index` on, as the page's ring writer stores them; the part beyond
  // the region is dropped.
  void PageWriteWords(size_t index, std::span<const uint32_t> words);
  uint32_t PageLoadWord(size_t index) const;
  std::span<const std::byte> PageBytes() const {
    return {reinterpret_cast<const std::byte*>(base_), words_ * 4};
  }

  // Publishes so far, and writes queued but not yet published.
  uint64_t publish_count() const;
  bool HasUnpublished() const;

 private:
  struct WordStore {
    size_t index;
    uint32_t value;
  };
  struct ByteWrite {
    size_t offset;
    std::vector<std::byte> bytes;
  };

  uint32_t* base_ = nullptr;
  size_t words_ = 0;
  size_t mapped_bytes_ = 0;

  // Guards the queues and the publish count; page stores notify waiters under it.
  mutable std::mutex mutex_;
  mutable std::condition_variable page_stored_;
  std::vector<WordStore> words_queued_;
  std::vector<ByteWrite> bytes_queued_;
  uint64_t publishes_ = 0;
};

}  // namespace zplatform::shared_region

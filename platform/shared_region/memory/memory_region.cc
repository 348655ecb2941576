/*
 * Keeps a region of 32-bit words in private anonymous pages and plays both sides of it. Host
 * writes are copied into two queues and reach the pages at Publish, while page stores go to the
 * pages at once and wake waiters. One mutex covers the queues, the publish and the page stores;
 * single words are read without it, through atomics.
 */
#include "platform/shared_region/memory/memory_region.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace zplatform::shared_region {
namespace {

std::atomic_ref<uint32_t> WordRef(uint32_t* base, size_t index) {
  return std::atomic_ref<uint32_t>(base[index]);
}

}  // namespace

// Rounds up to whole words: 5 bytes give 2 words, 8 bytes. An empty region still maps 4 bytes,
// because mmap refuses a length of zero, but keeps words_ at 0.
MemoryRegion::MemoryRegion(size_t bytes) : words_((bytes + 3) / 4) {
  mapped_bytes_ = words_ == 0 ? 4 : words_ * 4;
  void* pages = ::mmap(nullptr, mapped_bytes_, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (pages == MAP_FAILED) throw std::bad_alloc();  // like any allocation that cannot be met
  base_ = static_cast<uint32_t*>(pages);
}

MemoryRegion::~MemoryRegion() { ::munmap(base_, mapped_bytes_); }

void MemoryRegion::StoreWord(size_t index, uint32_t value) {
  if (index >= words_) return;
  std::lock_guard lock(mutex_);
  words_queued_.push_back({index, value});
}

void MemoryRegion::WriteBytes(size_t offset, std::span<const std::byte> bytes) {
  // An empty write (a map reply of no bytes) has no data pointer to copy from at publish.
  if (bytes.empty()) return;
  // Subtracting after the first test avoids an overflow in offset + size. A write that does not
  // fit is dropped whole: 8 bytes at 60 of 64 exceed the 4 left.
  if (offset > words_ * 4 || bytes.size() > words_ * 4 - offset) return;
  std::lock_guard lock(mutex_);
  bytes_queued_.push_back({offset, std::vector<std::byte>(bytes.begin(), bytes.end())});
}

void MemoryRegion::Publish() {
  std::lock_guard lock(mutex_);
  for (const ByteWrite& write : bytes_queued_) {
    std::memcpy(reinterpret_cast<std::byte*>(base_) + write.offset, write.bytes.data(),
                write.bytes.size());
  }
  // The release stores order the bytes above before each word, as on the page's side.
  for (const WordStore& store : words_queued_) {
    WordRef(base_, store.index).store(store.value, std::memory_order_release);
  }
  bytes_queued_.clear();
  words_queued_.clear();
  ++publishes_;
}

uint32_t MemoryRegion::LoadWord(size_t index) const {
  if (index >= words_) return 0;
  return WordRef(base_, index).load(std::memory_order_acquire);
}

// The lock is held from the check to the wait, and page stores take it too, so none can slip
// between them unnoticed. Values stored in quick succession may be skipped.
uint32_t MemoryRegion::WaitWordChange(size_t index, uint32_t old_value,
                                      std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  uint32_t seen = LoadWord(index);
  while (seen == old_value) {
    if (page_stored_.wait_until(lock, deadline) == std::cv_status::timeout) {
      // Read once more, as a store may have landed just as the time ran out.
      return LoadWord(index);
    }
    seen = LoadWord(index);
  }
  return seen;
}

void MemoryRegion::PageStoreWord(size_t index, uint32_t value) {
  if (index >= words_) return;
  {
    std::lock_guard lock(mutex_);
    WordRef(base_, index).store(value, std::memory_order_release);
  }
  // Notified after the lock is released, so a woken waiter need not block on it again.
  page_stored_.notify_all();
}

void MemoryRegion::PageWriteWords(size_t index, std::span<const uint32_t> words) {
  {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < words.size() && index + i < words_; ++i) {
      WordRef(base_, index + i).store(words[i], std::memory_order_release);
    }
  }
  page_stored_.notify_all();
}

uint32_t MemoryRegion::PageLoadWord(size_t index) const { return LoadWord(index); }

uint64_t MemoryRegion::publish_count() const {
  std::lock_guard lock(mutex_);
  return publishes_;
}

bool MemoryRegion::HasUnpublished() const {
  std::lock_guard lock(mutex_);
  return !words_queued_.empty() || !bytes_queued_.empty();
}

}  // namespace zplatform::shared_region

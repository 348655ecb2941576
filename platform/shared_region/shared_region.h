// The shared region between a page and the host: one block of memory the page reads and writes
// from its own process and the host reads as a view. The host never writes the view directly:
// every write goes through StoreWord / WriteBytes and reaches the page at Publish, data bytes
// first, then the words in the order they were stored, so a stored word publishes the bytes
// written before it. Page hosting provides the region over the browser; memory/ holds the
// in-process region that tests and the fuzz target use.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zplatform::shared_region {

// What a region shared across a process boundary lets the page change: the ring's words,
// [ring_begin, ring_end), streamed in order, and the single words the page owns.
struct RegionRules {
  size_t ring_begin = 0;
  size_t ring_end = 0;
  std::vector<uint32_t> page_words;
};

class SharedRegion {
 public:
  virtual ~SharedRegion() = default;

  virtual size_t SizeBytes() const = 0;

  // The region as the host sees it, one 32-bit word per element, read-only. Words the page may
  // change concurrently must be read through std::atomic_ref; the ring words up to a flush's
  // total are in the view by the time the flush is decoded.
  virtual std::span<const uint32_t> View() const = 0;

  // Queue a write for the next Publish. Offsets and indexes beyond the region are ignored.
  virtual void StoreWord(size_t index, uint32_t value) = 0;
  virtual void WriteBytes(size_t offset, std::span<const std::byte> bytes) = 0;
  // Sends what was queued: bytes first, then words as stored. It may return before the page has
  // them; a message posted after Publish arrives after the changes.
  virtual void Publish() = 0;

  // A word the page owns, read as the page last stored it.
  virtual uint32_t LoadWord(size_t index) const = 0;
  // Waits until the page-owned word at `index` differs from `old_value`, or until `deadline`.
  // The value seen last.
  virtual uint32_t WaitWordChange(size_t index, uint32_t old_value,
                                  std::chrono::steady_clock::time_point deadline) const = 0;
};

}  // namespace zplatform::shared_region

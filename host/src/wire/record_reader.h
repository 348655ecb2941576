// The one reader of page-written words (the ring and its records). Every read is checked
// against the record's length and the buffer, returns a Result, and loads each shared word once
// (atomically, since the page's process may be writing next to it) into a copy before anything
// checks or uses it. No other code indexes the shared words.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"

namespace zantrel_host::wire {

// One load of a word the page may change concurrently.
inline uint32_t LoadSharedWord(const uint32_t& word) {
  // The view is read-only for the host; atomic_ref needs a mutable object, and the memory
  // behind the view is writable (it is the page's).
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(word)).load(std::memory_order_acquire);
}

// A record's header: the word at `index` of the shared buffer, which the decoder keeps inside the
// ring. An index outside the buffer is an internal error.
inline zb::Result<uint32_t> ReadHeaderWord(std::span<const uint32_t> buffer, uint64_t index) {
  if (index >= buffer.size()) return zb::MakeError(zb::ErrorKind::kInternal, "header outside");
  return LoadSharedWord(buffer[index]);
}

// The record with its header at word `pos` and `len` words in all (header included).
class RecordReader {
 public:
  RecordReader(std::span<const uint32_t> buffer, uint32_t op, uint64_t pos, uint32_t len)
      : buffer_(buffer), op_(op), pos_(pos), len_(len) {}

  uint32_t op() const { return op_; }
  uint32_t len() const { return len_; }
  uint64_t pos() const { return pos_; }
  // Payload words after the header.
  uint32_t payload_words() const { return len_ == 0 ? 0 : len_ - 1; }

  // "wire: record {op} overruns its length {len}".
  zb::Error Overrun() const;

  // Payload word i (0 = the first word after the header).
  zb::Result<uint32_t> Word(size_t i) const;
  // The first N payload words from `first` on, checked as one.
  template <size_t N>
  zb::Result<std::array<uint32_t, N>> Fixed(size_t first = 0) const {
    std::array<uint32_t, N> out{};
    if (zb::Status status = ReadWords(first, out); !status.ok()) return std::move(status).error();
    return out;
  }
  zb::Status ReadWords(size_t first, std::span<uint32_t> out) const;
  // `byte_count` bytes from payload word `first` on, copied out.
  zb::Result<std::string> Bytes(size_t first, uint64_t byte_count) const;
  // `out.size()` bytes from payload word `first` on, copied straight into `out`.
  zb::Status CopyBytes(size_t first, std::span<uint8_t> out) const;
  // `byte_count` bytes from payload word `first` on, in place, for a call that copies them at
  // once and reads nothing in them (queue writes): they stay the page's, and a page that
  // changes them meanwhile only changes what gets written.
  zb::Result<std::span<const uint8_t>> SharedBytes(size_t first, uint64_t byte_count) const;

  // The record lies inside the buffer (the decoder checks it against the ring first).
  bool InBuffer() const { return pos_ <= buffer_.size() && len_ <= buffer_.size() - pos_; }

 private:
  bool HasPayload(size_t first, uint64_t count) const {
    return first <= payload_words() && count <= payload_words() - first && InBuffer();
  }

  std::span<const uint32_t> buffer_;
  uint32_t op_;
  uint64_t pos_;
  uint32_t len_;
};

}  // namespace zantrel_host::wire

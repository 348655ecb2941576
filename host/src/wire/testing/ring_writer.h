// The page's ring writer, as tests and the fuzz target need it: appends records at the page's
// write position, wrapping with a WRAP word as the page does, and keeps the running total that
// a flush posts.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "host/src/wire/layout.h"
#include "platform/shared_region/memory/memory_region.h"

namespace zantrel_host::wire::testing {

inline uint32_t Header(uint32_t op, uint32_t len) { return op | (len << 8); }

// A record: header from op and the payload's length, then the payload.
inline std::vector<uint32_t> Record(uint32_t op, std::initializer_list<uint32_t> payload) {
  std::vector<uint32_t> words{Header(op, static_cast<uint32_t>(payload.size() + 1))};
  words.insert(words.end(), payload.begin(), payload.end());
  return words;
}

inline uint32_t F32Word(float value) {
  uint32_t word;
  std::memcpy(&word, &value, 4);
  return word;
}

// A JSON record: a, b, the text's byte count, the text filled to whole words.
inline std::vector<uint32_t> JsonRecord(uint32_t op, uint32_t a, uint32_t b,
                                        std::string_view text) {
  std::vector<uint32_t> words(4 + (text.size() + 3) / 4, 0);
  words[0] = Header(op, static_cast<uint32_t>(words.size()));
  words[1] = a;
  words[2] = b;
  words[3] = static_cast<uint32_t>(text.size());
  std::memcpy(words.data() + 4, text.data(), text.size());
  return words;
}

class RingWriter {
 public:
  RingWriter(zplatform::shared_region::MemoryRegion& region, const WireLayout& layout)
      : region_(region), layout_(layout), pos_(layout.ring_start()) {}

  // Appends as the page does: a record goes at P only if P + n + 1 <= END, else a WRAP first.
  void Put(std::span<const uint32_t> words) {
    if (pos_ + words.size() + 1 > layout_.ring_end()) Wrap();
    PutRaw(words);
  }
  void Put(std::initializer_list<uint32_t> words) {
    Put(std::span<const uint32_t>(words.begin(), words.size()));
  }
  // Writes at the position without the page's room rule, counting the words as written.
  void PutRaw(std::span<const uint32_t> words) {
    region_.PageWriteWords(pos_, words);
    pos_ += words.size();
    total_ += static_cast<uint32_t>(words.size());
    if (pos_ == layout_.ring_end()) pos_ = layout_.ring_start();
  }
  void Wrap() {
    const uint32_t wrap = Header(1, 1);
    region_.PageWriteWords(pos_, std::span(&wrap, 1));
    total_ += static_cast<uint32_t>(layout_.ring_end() - pos_);
    pos_ = layout_.ring_start();
  }
  // Moves the total on by `words` as if they had been written, wrapping as the page's
  // position does (the total at BASE is always a whole number of rings).
  void Advance(uint64_t words) {
    total_ += static_cast<uint32_t>(words);
    pos_ = layout_.ring_start() + total_ % layout_.ring_words();
  }

  uint32_t total() const { return total_; }
  uint64_t pos() const { return pos_; }

 private:
  zplatform::shared_region::MemoryRegion& region_;
  WireLayout layout_;
  uint64_t pos_;
  uint32_t total_ = 0;
};

}  // namespace zantrel_host::wire::testing

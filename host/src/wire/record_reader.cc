#include "host/src/wire/record_reader.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "host/src/wire/messages.h"

namespace zantrel_host::wire {

zb::Error RecordReader::Overrun() const {
  return zb::MakeError(zb::ErrorKind::kInvalidInput, msg::Overrun(op_, len_));
}

zb::Result<uint32_t> RecordReader::Word(size_t i) const {
  if (!HasPayload(i, 1)) return Overrun();
  return LoadSharedWord(buffer_[pos_ + 1 + i]);
}

zb::Status RecordReader::ReadWords(size_t first, std::span<uint32_t> out) const {
  if (!HasPayload(first, out.size())) return Overrun();
  const uint32_t* words = buffer_.data() + pos_ + 1 + first;
  for (size_t i = 0; i < out.size(); ++i) out[i] = LoadSharedWord(words[i]);
  return zb::Ok();
}

zb::Result<std::string> RecordReader::Bytes(size_t first, uint64_t byte_count) const {
  if (!HasPayload(first, (byte_count + 3) / 4)) return Overrun();
  std::string out(byte_count, '\0');
  const uint32_t* words = buffer_.data() + pos_ + 1 + first;
  for (uint64_t i = 0; i < byte_count; i += 4) {
    const uint32_t word = LoadSharedWord(words[i / 4]);  // little-endian, as the page wrote it
    std::memcpy(out.data() + i, &word, std::min<uint64_t>(4, byte_count - i));
  }
  return out;
}

zb::Result<std::span<const uint8_t>> RecordReader::SharedBytes(size_t first,
                                                               uint64_t byte_count) const {
  if (!HasPayload(first, (byte_count + 3) / 4)) return Overrun();
  const uint32_t* words = buffer_.data() + pos_ + 1 + first;
  return std::span(reinterpret_cast<const uint8_t*>(words), byte_count);
}

zb::Status RecordReader::CopyBytes(size_t first, std::span<uint8_t> out) const {
  const uint64_t byte_count = out.size();
  if (!HasPayload(first, (byte_count + 3) / 4)) return Overrun();
  const uint32_t* words = buffer_.data() + pos_ + 1 + first;
  uint8_t* to = out.data();
  uint64_t word = 0;
  const uint64_t whole_words = byte_count / 4;
  // Bulk data (writes, texture uploads, unmapped ranges) moves eight bytes a load: a load and a
  // sized copy per word ran at about 2 GB/s, below what the queue takes (measured: 4 MiB in
  // 2 ms, now 0.3 ms). Relaxed loads: the decoder's acquire of the flush total already orders
  // them after the page's writes. Little-endian, as the page wrote it.
  if (whole_words > 0 && reinterpret_cast<uintptr_t>(words) % 8 != 0) {
    const uint32_t value = LoadSharedWord(words[0]);
    std::memcpy(to, &value, 4);
    word = 1;
  }
  for (; word + 2 <= whole_words; word += 2) {
    const uint64_t pair = std::atomic_ref<uint64_t>(
        *reinterpret_cast<uint64_t*>(const_cast<uint32_t*>(words + word)))
        .load(std::memory_order_relaxed);
    std::memcpy(to + word * 4, &pair, 8);
  }
  for (; word < whole_words; ++word) {
    const uint32_t value = LoadSharedWord(words[word]);
    std::memcpy(to + word * 4, &value, 4);
  }
  if (const uint64_t rest = byte_count - whole_words * 4; rest != 0) {
    const uint32_t value = LoadSharedWord(words[whole_words]);
    std::memcpy(to + whole_words * 4, &value, rest);
  }
  return zb::Ok();
}

}  // namespace zantrel_host::wire

#include "host/src/wire/record_reader.h"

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

zb::Status RecordReader::CopyBytes(size_t first, std::span<uint8_t> out) const {
  const uint64_t byte_count = out.size();
  if (!HasPayload(first, (byte_count + 3) / 4)) return Overrun();
  const uint32_t* words = buffer_.data() + pos_ + 1 + first;
  for (uint64_t i = 0; i < byte_count; i += 4) {
    const uint32_t word = LoadSharedWord(words[i / 4]);  // little-endian, as the page wrote it
    std::memcpy(out.data() + i, &word, std::min<uint64_t>(4, byte_count - i));
  }
  return zb::Ok();
}

}  // namespace zantrel_host::wire

// Records of the page's buffer writes and copies, as tests write them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "host/src/wire/opcodes.h"
#include "host/src/wire/testing/ring_writer.h"

namespace zantrel_host::wire::testing {

// WRITE_BUF [buffer, offset, n, bytes filled to whole words].
inline std::vector<uint32_t> WriteBuf(uint32_t buffer, uint32_t offset,
                                      const std::vector<uint8_t>& bytes) {
  std::vector<uint32_t> words(4 + (bytes.size() + 3) / 4, 0);
  words[0] = Header(kOpWriteBuffer, static_cast<uint32_t>(words.size()));
  words[1] = buffer;
  words[2] = offset;
  words[3] = static_cast<uint32_t>(bytes.size());
  if (!bytes.empty()) std::memcpy(words.data() + 4, bytes.data(), bytes.size());
  return words;
}

// `n` bytes counting up from `first`.
inline std::vector<uint8_t> Counting(size_t n, uint8_t first = 1) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

inline std::vector<uint32_t> Submit(std::vector<uint32_t> ids) {
  std::vector<uint32_t> words{Header(kOpSubmit, static_cast<uint32_t>(ids.size() + 2)),
                              static_cast<uint32_t>(ids.size())};
  words.insert(words.end(), ids.begin(), ids.end());
  return words;
}

// UNMAP_RANGE [buffer, offset, n, bytes filled to whole words].
inline std::vector<uint32_t> UnmapRange(uint32_t buffer, uint32_t offset,
                                        const std::vector<uint8_t>& bytes) {
  std::vector<uint32_t> words = WriteBuf(buffer, offset, bytes);
  words[0] = Header(kOpUnmapRange, static_cast<uint32_t>(words.size()));
  return words;
}

// WRITE_TEX [n, 0, j, JSON text filled to whole words, n bytes filled to whole words].
inline std::vector<uint32_t> WriteTex(std::string_view json, const std::vector<uint8_t>& bytes) {
  std::vector<uint32_t> words = JsonRecord(kOpWriteTexture, static_cast<uint32_t>(bytes.size()),
                                           0, json);
  const size_t data = words.size();
  words.resize(data + (bytes.size() + 3) / 4, 0);
  if (!bytes.empty()) std::memcpy(words.data() + data, bytes.data(), bytes.size());
  words[0] = Header(kOpWriteTexture, static_cast<uint32_t>(words.size()));
  return words;
}

}  // namespace zantrel_host::wire::testing

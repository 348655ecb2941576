// UTF-8 encoding and decoding after the Encoding standard, on plain buffers (no script values):
// a maximal invalid subsequence decodes to one U+FFFD, and a lone surrogate encodes as U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zrt::ext {

struct Utf8Decoded {
  std::u16string text;
  // Bytes used; without `flush`, an incomplete sequence at the end is left for the next chunk.
  size_t consumed = 0;
  bool error = false;  // a fatal decode met invalid input; `text` is then meaningless
  bool ascii = false;  // every consumed byte was below 0x80
};

Utf8Decoded DecodeUtf8(std::span<const uint8_t> bytes, bool fatal, bool flush);

// The UTF-8 length of UTF-16 `text` and the bytes themselves.
size_t Utf8Length(std::u16string_view text);
void EncodeUtf8(std::u16string_view text, std::span<uint8_t> out);  // out has Utf8Length bytes

// Encodes as much of `text` as fits whole into `out`.
struct Utf8IntoResult {
  size_t read = 0;     // UTF-16 code units of `text` used
  size_t written = 0;  // bytes of `out` filled
};
Utf8IntoResult EncodeUtf8Into(std::u16string_view text, std::span<uint8_t> out);

}  // namespace zrt::ext

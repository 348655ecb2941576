/*
 * Converts between UTF-8 bytes and UTF-16 units. Decoding skims an ASCII prefix, then checks one
 * sequence at a time, and each sequence ends up appended, replaced, reported as an error or left
 * for the next chunk. The three encoding functions step through the text with one shared reader,
 * so measured and written sizes agree. EncodeUtf8 trusts its caller to have sized the output with
 * Utf8Length, while EncodeUtf8Into checks the room before each code point.
 */
#include "runtime/ext/web/utf8.h"

namespace zrt::ext {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The code point at `text[i]` and the units it takes; a lone surrogate reads as U+FFFD.
std::pair<char32_t, size_t> CodePointAt(std::u16string_view text, size_t i) {
  char16_t unit = text[i];
  if (IsHighSurrogate(unit)) {
    if (i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      // Each surrogate carries ten bits. For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600.
      return {0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00), 2};
    }
    return {kReplacement, 1};
  }
  if (IsLowSurrogate(unit)) return {kReplacement, 1};
  return {unit, 1};
}

// The limits must match the branches of Put, which writes without a bounds check.
size_t EncodedSize(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

uint8_t* Put(char32_t cp, uint8_t* out) {
  if (cp < 0x80) {
    *out++ = static_cast<uint8_t>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<uint8_t>(0xC0 | (cp >> 6));
    *out++ = static_cast<uint8_t>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<uint8_t>(0xE0 | (cp >> 12));
    *out++ = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<uint8_t>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<uint8_t>(0xF0 | (cp >> 18));
    *out++ = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<uint8_t>(0x80 | (cp & 0x3F));
  }
  return out;
}

void Append(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

}  // namespace

Utf8Decoded DecodeUtf8(std::span<const uint8_t> bytes, bool fatal, bool flush) {
  Utf8Decoded result;
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n && bytes[i] < 0x80) ++i;
  if (i == n) {
    result.ascii = true;
    result.consumed = n;
    return result;  // the caller makes the string from the bytes themselves
  }
  // Enough for the whole result: no sequence yields more units than it has bytes, and even four
  // bytes give just two.
  result.text.reserve(n);
  for (size_t k = 0; k < i; ++k) result.text.push_back(bytes[k]);

  while (i < n) {
    const uint8_t lead = bytes[i];
    if (lead < 0x80) {
      result.text.push_back(lead);
      ++i;
      continue;
    }
    size_t needed = 0;
    char32_t cp = 0;
    // Range allowed for the next continuation byte. Four leads narrow it for their first one: E0
    // and F0 to refuse overlong forms, ED to refuse surrogates, F4 to refuse values past U+10FFFF.
    // So ED A0 fails at A0.
    uint8_t lower = 0x80;
    uint8_t upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      cp = lead & 0x0F;
      if (lead == 0xE0) lower = 0xA0;
      if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      cp = lead & 0x07;
      if (lead == 0xF0) lower = 0x90;
      if (lead == 0xF4) upper = 0x8F;
    } else {
      if (fatal) {
        result.error = true;
        return result;
      }
      result.text.push_back(kReplacement);
      ++i;
      continue;
    }
    size_t j = i + 1;
    size_t seen = 0;
    bool broken = false;
    while (seen < needed) {
      if (j == n) break;
      uint8_t b = bytes[j];
      if (b < lower || b > upper) {
        broken = true;
        break;
      }
      // The narrowed range applies to the first continuation byte alone; later ones take the full
      // 80 to BF.
      lower = 0x80;
      upper = 0xBF;
      cp = (cp << 6) | (b & 0x3F);
      ++seen;
      ++j;
    }
    if (seen == needed) {
      Append(result.text, cp);
      i = j;
      continue;
    }
    if (!broken && !flush) break;  // an incomplete sequence may finish in the next chunk
    if (fatal) {
      result.error = true;
      return result;
    }
    // The bytes taken so far form the maximal subpart; the offending byte starts afresh.
    result.text.push_back(kReplacement);
    // The offending byte is not skipped: E2 82 78 gives U+FFFD and then "x". Since j is at least i
    // + 1, the loop still advances.
    i = j;
  }
  result.consumed = i;
  return result;
}

size_t Utf8Length(std::u16string_view text) {
  size_t length = 0;
  for (size_t i = 0; i < text.size();) {
    auto [cp, units] = CodePointAt(text, i);
    length += EncodedSize(cp);
    i += units;
  }
  return length;
}

void EncodeUtf8(std::u16string_view text, std::span<uint8_t> out) {
  uint8_t* cursor = out.data();
  for (size_t i = 0; i < text.size();) {
    auto [cp, units] = CodePointAt(text, i);
    cursor = Put(cp, cursor);
    i += units;
  }
}

Utf8IntoResult EncodeUtf8Into(std::u16string_view text, std::span<uint8_t> out) {
  Utf8IntoResult result;
  while (result.read < text.size()) {
    auto [cp, units] = CodePointAt(text, result.read);
    size_t size = EncodedSize(cp);
    // Stops at the first code point that does not fit, even if a later one would, so the output
    // stays an unbroken prefix of the text.
    if (result.written + size > out.size()) break;
    Put(cp, out.data() + result.written);
    result.written += size;
    result.read += units;
  }
  return result;
}

}  // namespace zrt::ext

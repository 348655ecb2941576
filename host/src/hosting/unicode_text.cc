/*
 * Decodes UTF-8 strictly and cuts or trims text by whole characters. The public functions that
 * take text share DecodeOne but treat ill-formed input differently: DecodeUtf8 rejects the whole
 * text, while FirstCharacters and TrimUnicodeSpace count the bad byte as one character that is not
 * a space.
 */
#include "host/src/hosting/unicode_text.h"

namespace zantrel_host {
namespace {

// Length of the UTF-8 sequence that starts with `lead`, 0 for a byte that cannot start one.
size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms, and leads above 0xF4
  // because they would pass 0x10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Decodes one well-formed sequence at `at`; none when ill-formed.
std::optional<std::pair<char32_t, size_t>> DecodeOne(std::string_view text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const size_t len = SequenceLength(lead);
  if (len == 0 || at + len > text.size()) return std::nullopt;
  if (len == 1) return std::make_pair(char32_t{lead}, size_t{1});
  // Keeps the payload bits of the lead: mask 0x1F for two bytes, 0x0F for three, 0x07 for four.
  // For C3 A9 that is 3, then (3 << 6) | 0x29 = 0xE9.
  char32_t cp = lead & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    const auto c = static_cast<unsigned char>(text[at + i]);
    if ((c & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Smallest value allowed per length, indexed by len. E0 80 80 decodes to 0, below 0x800, and is
  // refused as overlong; surrogates are refused as well.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return std::make_pair(cp, len);
}

}  // namespace

std::optional<std::vector<char32_t>> DecodeUtf8(std::string_view text) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < text.size();) {
    const auto one = DecodeOne(text, i);
    if (!one) return std::nullopt;
    out.push_back(one->first);
    i += one->second;
  }
  return out;
}

bool IsUnicodeSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Counts code points and never cuts inside a well-formed sequence. Shorter text comes back whole.
std::string FirstCharacters(std::string_view text, size_t count) {
  size_t at = 0;
  for (size_t n = 0; n < count && at < text.size(); ++n) {
    const auto one = DecodeOne(text, at);
    at += one ? one->second : 1;
  }
  return std::string(text.substr(0, at));
}

// The result is a view into `text` and is valid only as long as its storage. Text of nothing but
// spaces gives an empty view.
std::string_view TrimUnicodeSpace(std::string_view text) {
  // Forward: skip leading spaces.
  size_t start = 0;
  while (start < text.size()) {
    const auto one = DecodeOne(text, start);
    if (!one || !IsUnicodeSpace(one->first)) break;
    start += one->second;
  }
  // Backward: find the end of the last character that is not a space.
  size_t end = start, at = start;
  // This scan also runs forwards, moving `end` past each character that is not a space. For " a b
  // " start is 1 and end goes to 2, then 4, which leaves "a b" with its inner space.
  while (at < text.size()) {
    const auto one = DecodeOne(text, at);
    const size_t len = one ? one->second : 1;
    if (!one || !IsUnicodeSpace(one->first)) end = at + len;
    at += len;
  }
  return text.substr(start, end - start);
}

}  // namespace zantrel_host

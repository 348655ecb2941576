/*
 * Walks the text by byte and swaps control characters for visible escapes, looking one byte ahead
 * to recognise the two-byte C1 controls.
 */
#include "base/line_escape.h"

#include <cstdio>

namespace zb {
namespace {

void AppendCodePoint(std::string& out, unsigned code) {
  // Codes here are at most 0x9F, so the text takes eight characters and a NUL, within the buffer.
  char buf[12];
  std::snprintf(buf, sizeof buf, "\\u{%04X}", code);
  out += buf;
}

}  // namespace

std::string EscapeLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      AppendCodePoint(out, c);
      continue;
    }
    // C1 controls are U+0080..U+009F, encoded in UTF-8 as C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        // After C2 the second byte equals the code point: C2 85 is U+0085. Both bytes are
        // consumed.
        AppendCodePoint(out, next);
        ++i;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  return out;
}

}  // namespace zb

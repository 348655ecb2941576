/*
 * Splits WGSL text into tokens in one forward pass. At each position Tokenize tries blanks,
 * comments, numbers, identifiers and punctuation in that order, and the order matters: digits are
 * also identifier bytes, and "/" is also punctuation. Each branch moves pos forward, so the loop
 * ends. The first byte that fits nowhere stops the pass with an error.
 */
#include "platform/wgsl/tokenizer.h"

#include <cstring>
#include <limits>

#include "platform/wgsl/messages.h"

namespace zplatform::wgsl {
namespace {

bool IsAsciiBlank(unsigned char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' ||
         byte == '\r';
}

bool IsLineBreak(unsigned char byte) {
  return byte == '\n' || byte == '\v' || byte == '\f' || byte == '\r';
}

// The blank characters outside ASCII (next line, the two direction marks, line and paragraph
// separators): their UTF-8 length at `pos`, or 0.
size_t UnicodeBlankAt(std::string_view text, size_t pos) {
  const std::string_view rest = text.substr(pos);
  if (rest.starts_with("\xC2\x85")) return 2;
  if (rest.starts_with("\xE2\x80\x8E") || rest.starts_with("\xE2\x80\x8F") ||
      rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) {
    return 3;
  }
  return 0;
}

bool IsDigit(unsigned char byte) { return byte >= '0' && byte <= '9'; }

bool IsPunct(unsigned char byte) {
  // strchr also finds the terminating zero of its string, so a zero byte has to be ruled out
  // first.
  return byte != 0 && std::strchr("&|^!~%*+-/<>=.,:;()[]{}@", byte) != nullptr;
}

Span SpanOf(size_t offset, size_t length) {
  return Span{static_cast<uint32_t>(offset), static_cast<uint32_t>(length)};
}

}  // namespace

bool IsIdentByte(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || IsDigit(byte) ||
         byte == '_' || byte >= 0x80;
}

std::variant<std::vector<Token>, SyntaxError> Tokenize(std::string_view text) {
  // Keeps offsets, lengths and their sums within the 32 bits of a Span.
  if (text.size() >= std::numeric_limits<uint32_t>::max()) {
    return SyntaxError{std::string(msg::kTextTooLong), {}};
  }
  std::vector<Token> tokens;
  const size_t size = text.size();
  size_t pos = 0;
  // Reads 0 past the end, so looking one byte ahead needs no bounds check.
  auto at = [&](size_t i) -> unsigned char { return i < size ? text[i] : 0; };
  while (pos < size) {
    const unsigned char byte = text[pos];
    if (IsAsciiBlank(byte)) {
      ++pos;
      continue;
    }
    // Must precede the identifier branch, which would otherwise swallow these bytes, as they are
    // all 0x80 or above.
    if (const size_t blank = UnicodeBlankAt(text, pos); blank != 0) {
      pos += blank;
      continue;
    }
    if (byte == '/' && at(pos + 1) == '/') {
      while (pos < size && !IsLineBreak(text[pos])) ++pos;
      continue;
    }
    if (byte == '/' && at(pos + 1) == '*') {
      // Block comments nest: a counter, not recursion, so depth costs nothing.
      const size_t start = pos;
      size_t depth = 0;
      do {
        if (at(pos) == '/' && at(pos + 1) == '*') {
          ++depth;
          pos += 2;
        } else if (at(pos) == '*' && at(pos + 1) == '/') {
          --depth;
          pos += 2;
        } else {
          ++pos;
        }
      } while (depth > 0 && pos < size);
      if (depth > 0) return SyntaxError{std::string(msg::kUnclosedComment), SpanOf(start, 2)};
      continue;
    }
    const size_t start = pos;
    if (IsDigit(byte) || (byte == '.' && IsDigit(at(pos + 1)))) {
      const bool hex = byte == '0' && (at(pos + 1) == 'x' || at(pos + 1) == 'X');
      if (hex) pos += 2;
      while (pos < size) {
        const unsigned char c = text[pos];
        // A sign belongs to the number only after an exponent letter: "1e+2" is one token, but
        // "0x1e+2" is three, since "e" is a hex digit there.
        const bool exponent = hex ? (c == 'p' || c == 'P') : (c == 'e' || c == 'E');
        if (exponent && (at(pos + 1) == '+' || at(pos + 1) == '-')) {
          pos += 2;
        } else if ((c < 0x80 && IsIdentByte(c)) || c == '.') {
          ++pos;
        } else {
          break;
        }
      }
      tokens.push_back(Token{TokenKind::kNumber, SpanOf(start, pos - start),
                             text.substr(start, pos - start)});
      continue;
    }
    if (IsIdentByte(byte)) {
      while (pos < size && IsIdentByte(text[pos]) && UnicodeBlankAt(text, pos) == 0) ++pos;
      tokens.push_back(Token{TokenKind::kIdent, SpanOf(start, pos - start),
                             text.substr(start, pos - start)});
      continue;
    }
    if (IsPunct(byte)) {
      tokens.push_back(Token{TokenKind::kPunct, SpanOf(start, 1), text.substr(start, 1)});
      ++pos;
      continue;
    }
    return SyntaxError{std::string(msg::kUnexpectedCharacter), SpanOf(start, 1)};
  }
  // The parser relies on this token to stop; it has no length and sits at the text's size, so
  // errors at the end get that offset.
  tokens.push_back(Token{TokenKind::kEnd, SpanOf(size, 0), text.substr(size)});
  return tokens;
}

}  // namespace zplatform::wgsl

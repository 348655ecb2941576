// WGSL's tokens as far as the parser needs them. Blank space and comments (line comments, block
// comments that nest) separate tokens and are dropped. Punctuation is one character per token:
// the parser joins "->" and never needs a longer operator, and a template list's closing ">>"
// then needs no splitting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/wgsl/span.h"

namespace zplatform::wgsl {

enum class TokenKind : uint8_t { kIdent, kNumber, kPunct, kEnd };

struct Token {
  TokenKind kind = TokenKind::kEnd;
  Span span;
  std::string_view text;  // into the tokenized text
};

struct SyntaxError {
  std::string message;
  Span span;
};

// Every token of `text` (which must outlive them) and a final kEnd token at the end of the text;
// or the first character that no token, blank or comment can hold, or an unclosed comment.
// Texts of 4 GiB and more are refused, so that spans fit 32 bits.
std::variant<std::vector<Token>, SyntaxError> Tokenize(std::string_view text);

// ASCII letters, digits and "_"; bytes of multi-byte UTF-8 characters also continue identifiers.
bool IsIdentByte(unsigned char byte);

}  // namespace zplatform::wgsl

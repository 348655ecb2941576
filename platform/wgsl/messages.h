// Texts of the WGSL reader's syntax errors.
#pragma once

#include <string>
#include <string_view>

namespace zplatform::wgsl::msg {

inline constexpr std::string_view kTextTooLong = "text of 4 GiB or more";
inline constexpr std::string_view kUnclosedComment = "unclosed block comment";
inline constexpr std::string_view kUnexpectedCharacter = "unexpected character";
inline constexpr std::string_view kTooDeep = "nesting too deep";
inline constexpr std::string_view kUnbalanced = "unbalanced brackets";
// The parser's FailHere gives this in place of the caller's own message once the tokens have run
// out.
inline constexpr std::string_view kUnexpectedEnd = "unexpected end of text";
inline constexpr std::string_view kUnknownDeclaration = "expected a global declaration";
// The argument is joined in as it stands, so punctuation has to bring its own quotes: "\":\""
// gives expected ":".
inline std::string Expected(std::string_view what) {
  return std::string("expected ") + std::string(what);
}

}  // namespace zplatform::wgsl::msg

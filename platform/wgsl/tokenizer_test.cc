/*
 * Checks Tokenize by flattening its result, token list or error, into one string that a table row
 * can compare. That form drops the end token and the spans of good tokens, so a second test reads
 * those from the token list directly.
 */
#include "platform/wgsl/tokenizer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/wgsl/messages.h"

namespace zplatform::wgsl {
namespace {

// The tokens' texts joined by single spaces, or "error: <message> @<offset>".
std::string Tokens(std::string_view text) {
  auto result = Tokenize(text);
  if (auto* error = std::get_if<SyntaxError>(&result)) {
    return "error: " + error->message + " @" + std::to_string(error->span.offset);
  }
  std::string out;
  for (const Token& token : std::get<std::vector<Token>>(result)) {
    // The list ends with a kEnd token; stopping here keeps it from adding a trailing space, and
    // lets empty input give "".
    if (token.kind == TokenKind::kEnd) break;
    if (!out.empty()) out += ' ';
    out += std::string(token.text);
  }
  return out;
}

TEST(WgslTokenizerTest, Cases) {
  // The text is a string_view so that a row can hold a NUL byte by giving its length, 3 for
  // "a\0b". Literals are split after \xA8 and \x85 because the b or c that follows would be read
  // as another hex digit of the escape.
  const struct {
    std::string_view text;
    std::string expected;
  } cases[] = {
      {"fn main", "fn main"},
      {"a/*x*/b", "a b"},
      // Block comments nest; the first "*/" does not end the outer one.
      {"a /* one /* two */ still */ b", "a b"},
      {"a // to the end\nb", "a b"},
      {"a // to a carriage return\rb", "a b"},
      {"/**/x/*/**/*/y", "x y"},
      {"1.5e-3 0x1p+4 0x1e+2 .5f 1u 2i 0.5h", "1.5e-3 0x1p+4 0x1e + 2 .5f 1u 2i 0.5h"},
      {"a->b>>c", "a - > b > > c"},
      {"@builtin(vertex_index)", "@ builtin ( vertex_index )"},
      {"_x __y x_1", "_x __y x_1"},
      // Characters outside ASCII continue identifiers; the Unicode blanks separate tokens.
      {"\xC3\xA9t\xC3\xA9 a\xE2\x80\xA8" "b\xC2\x85" "c", "\xC3\xA9t\xC3\xA9 a b c"},
      {"a /* never closed", "error: " + std::string(msg::kUnclosedComment) + " @2"},
      {"a /* /* */", "error: " + std::string(msg::kUnclosedComment) + " @2"},
      {"a \"b\"", "error: " + std::string(msg::kUnexpectedCharacter) + " @2"},
      {"a # b", "error: " + std::string(msg::kUnexpectedCharacter) + " @2"},
      {std::string_view("a\0b", 3), "error: " + std::string(msg::kUnexpectedCharacter) + " @1"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Tokens(c.text), c.expected) << c.text;
  }
}

TEST(WgslTokenizerTest, SpansAreByteRanges) {
  const std::string_view text = "/* \xC3\xA9 */ fn\tmain ( )";
  auto tokens = std::get<std::vector<Token>>(Tokenize(text));
  // Stops the test on a wrong count, since the lines below index up to tokens[4].
  ASSERT_EQ(tokens.size(), 5u);
  // Offsets count bytes: the two-byte character in the comment puts "fn" at 9, where counting
  // characters would give 8.
  EXPECT_EQ(tokens[0].span, (Span{9, 2}));
  EXPECT_EQ(tokens[1].span, (Span{12, 4}));
  EXPECT_EQ(tokens[2].span, (Span{17, 1}));
  EXPECT_EQ(tokens[3].span, (Span{19, 1}));
  EXPECT_EQ(tokens[4].kind, TokenKind::kEnd);
  EXPECT_EQ(tokens[4].span, (Span{20, 0}));
}

}  // namespace
}  // namespace zplatform::wgsl

/*
 * Compares literals with exact expected bytes, then has nlohmann's parser read one back.
 */
#include "base/json_string.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zb {
namespace {

std::string Quoted(std::string_view text) {
  std::string out = "x";  // appends, never replaces
  AppendJsonString(out, text);
  return out;
}

TEST(JsonStringTest, EscapesWhatJsonRequiresAndCopiesTheRest) {
  // E2 82 is a three-byte sequence cut short: it becomes a single U+FFFD, and the line feed after
  // it is still escaped.
  const std::pair<std::string, std::string> cases[] = {
      {"", "x\"\""},
      {"plain text", "x\"plain text\""},
      {"a\"b\\c", R"(x"a\"b\\c")"},
      {"\b\f\n\r\t", R"(x"\b\f\n\r\t")"},
      {std::string("\0\x01\x1f", 3), R"(x"\u0000\u0001\u001f")"},
      {"\x7f", "x\"\x7f\""},                                   // DEL needs no escape
      {"/", "x\"/\""},
      {"\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80", "x\"\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80\""},
      {"a\xFF" "b", "x\"a\xEF\xBF\xBD" "b\""},                // ill-formed: replaced
      {"\xE2\x82\n", "x\"\xEF\xBF\xBD\\n\""},
  };
  for (const auto& [text, quoted] : cases) {
    EXPECT_EQ(Quoted(text), quoted) << testing::PrintToString(text);
  }
}

TEST(JsonStringTest, ParsesBackToTheTextForEveryByteValue) {
  std::string all;
  // These are the one-byte characters of UTF-8. Higher bytes are ill-formed alone and would be
  // replaced, so the next line adds U+0080, U+009F and U+FFFF in their encoded form.
  for (int c = 0; c < 0x80; ++c) all += static_cast<char>(c);
  all += "\xC2\x80\xC2\x9F\xEF\xBF\xBF";
  std::string out;
  AppendJsonString(out, all);
  EXPECT_EQ(nlohmann::json::parse(out).get<std::string>(), all);
}

}  // namespace
}  // namespace zb

#include "base/line_escape.h"

#include <gtest/gtest.h>

namespace zb {
namespace {

TEST(EscapeLineTest, ControlsBecomeVisibleAndTheRestStays) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {"x\n[host] forged", "x\\n[host] forged"},
      {std::string_view("\0\x01\x1b[2J\x1f", 7), "\\u{0000}\\u{0001}\\u{001B}[2J\\u{001F}"},
      {"del\x7f", "del\\u{007F}"},
      {"c1 \xc2\x80 \xc2\x85 \xc2\x9f", "c1 \\u{0080} \\u{0085} \\u{009F}"},
      // Latin-1 letters and other scripts are not controls.
      {"\xc2\xa0 \xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80", "\xc2\xa0 \xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80"},
      // Malformed UTF-8 passes through; a lone C2 at the end is kept.
      {"\xff\xfe \xc2", "\xff\xfe \xc2"},
      {"back\\slash", "back\\slash"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeLine(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zb

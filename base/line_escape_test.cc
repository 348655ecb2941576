#include "base/line_escape.h"

#include <gtest/gtest.h>

namespace zb {
namespace {

TEST(EscapeLineTest, Cases) {
  struct Row {
    std::string in;
    std::string out;
  };
  const Row rows[] = {
      {"plain text", "plain text"},
      {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {"x\n[host] forged", "x\\n[host] forged"},
      {std::string("nul\0end", 7), "nul\\u{0000}end"},
      {"esc\x1b[31m", "esc\\u{001B}[31m"},
      {"del\x7f", "del\\u{007F}"},
      {"c1 \xc2\x85 next-line", "c1 \\u{0085} next-line"},
      {"c1 \xc2\x9f", "c1 \\u{009F}"},
      {"latin \xc2\xa0 nbsp and \xc3\xa9", "latin \xc2\xa0 nbsp and \xc3\xa9"},
      {"lone \xc2", "lone \xc2"},
      {"backslash \\n stays", "backslash \\n stays"},
  };
  for (const Row& row : rows) EXPECT_EQ(EscapeLine(row.in), row.out) << row.in;
}

}  // namespace
}  // namespace zb

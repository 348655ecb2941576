#include "base/utf8.h"

#include <gtest/gtest.h>

namespace zb {
namespace {

TEST(Utf8Test, WellFormed) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain", true},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xFF", false},
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate D800
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xE2\x82", false},          // truncated
      {"a\x80", false},             // stray continuation
  };
  for (const auto& [bytes, ok] : cases) {
    EXPECT_EQ(IsUtf8(bytes), ok) << testing::PrintToString(bytes);
  }
}

TEST(Utf8Test, LossyReplacesEachMaximalIllFormedPart) {
  const std::string r = "\xEF\xBF\xBD";
  EXPECT_EQ(Utf8Lossy("a\xFF" "b"), "a" + r + "b");
  EXPECT_EQ(Utf8Lossy("\xE2\x82" "x"), r + "x");          // one truncated sequence, one mark
  EXPECT_EQ(Utf8Lossy("\xED\xA0\x80"), r + r + r);         // a surrogate is three bad bytes
  EXPECT_EQ(Utf8Lossy("\xF0\x9F\x98"), r);
  EXPECT_EQ(Utf8Lossy("\xC3\xA9"), "\xC3\xA9");
}

}  // namespace
}  // namespace zb

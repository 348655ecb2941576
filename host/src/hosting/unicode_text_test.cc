/*
 * Checks that prefixes are cut by code points, not bytes, and that one ill-formed sequence makes
 * decoding refuse the whole text.
 */
#include "host/src/hosting/unicode_text.h"

#include <gtest/gtest.h>

namespace zantrel_host {
namespace {

TEST(UnicodeTextTest, FirstCharactersCountsCodePoints) {
  EXPECT_EQ(FirstCharacters("abc", 2), "ab");
  EXPECT_EQ(FirstCharacters("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80x", 3), "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  // The literal is split because "\xfe" followed directly by "a" would be read as one longer hex
  // escape.
  EXPECT_EQ(FirstCharacters("\xff\xfe" "a", 2), "\xff\xfe");
  EXPECT_EQ(FirstCharacters("ab", 5), "ab");
}

TEST(UnicodeTextTest, DecodesOnlyWellFormedText) {
  EXPECT_EQ(DecodeUtf8("a\xc3\xa9"), (std::vector<char32_t>{U'a', U'\u00e9'}));
  for (const std::string bad : {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\x80"}) {
    EXPECT_FALSE(DecodeUtf8(bad).has_value());
  }
}

}  // namespace
}  // namespace zantrel_host

// The UTF-8 codec without an isolate: replacement of invalid input, fatal mode, streaming
// boundaries and encoding into a bounded buffer.
#include "runtime/ext/web/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zrt::ext {
namespace {

std::u16string Decoded(const std::vector<uint8_t>& bytes, bool flush = true) {
  Utf8Decoded d = DecodeUtf8(bytes, false, flush);
  if (d.ascii) return std::u16string(bytes.begin(), bytes.begin() + d.consumed);
  return d.text;
}

TEST(Utf8Test, ReplacesEachMaximalInvalidSubpartOnce) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::u16string text;
  };
  const Case cases[] = {
      {{'a', 'b'}, u"ab"},
      {{0xC3, 0xA9}, u"\u00e9"},
      {{0xF0, 0x9F, 0x98, 0x80}, u"\U0001F600"},
      {{0xFF}, u"\uFFFD"},
      {{0xC0, 0x80}, u"\uFFFD\uFFFD"},              // overlong lead bytes are never valid
      {{0xE0, 0x80, 0x80}, u"\uFFFD\uFFFD\uFFFD"},  // overlong three-byte form
      {{0xED, 0xA0, 0x80}, u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
      {{0xF4, 0x90, 0x80, 0x80}, u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {{0xE2, 0x82, 'x'}, u"\uFFFDx"},  // a truncated sequence is one U+FFFD
      {{0xF0, 0x9F, 0x98}, u"\uFFFD"},  // ... also at the end when flushing
      {{'a', 0x80, 'b'}, u"a\uFFFDb"},
      {{0xEF, 0xBB, 0xBF, 'a'}, u"\uFEFFa"},  // the BOM is the caller's business
  };
  for (const Case& c : cases) EXPECT_EQ(Decoded(c.bytes), c.text);
}

TEST(Utf8Test, FatalModeAndStreaming) {
  EXPECT_TRUE(DecodeUtf8(std::vector<uint8_t>{'a', 0xFF}, true, true).error);
  EXPECT_TRUE(DecodeUtf8(std::vector<uint8_t>{0xE2, 0x82}, true, true).error);
  EXPECT_FALSE(DecodeUtf8(std::vector<uint8_t>{0xE2, 0x82}, true, false).error);

  // Without flush an incomplete but valid tail is left unconsumed...
  Utf8Decoded partial = DecodeUtf8(std::vector<uint8_t>{'a', 0xF0, 0x9F}, false, false);
  EXPECT_EQ(partial.text, u"a");
  EXPECT_EQ(partial.consumed, 1u);
  // ... while a broken one is replaced at once.
  Utf8Decoded broken = DecodeUtf8(std::vector<uint8_t>{'a', 0xF0, 0x20}, false, false);
  EXPECT_EQ(broken.text, u"a\uFFFD ");
  EXPECT_EQ(broken.consumed, 3u);
}

TEST(Utf8Test, EncodesWholeCodePointsIntoABoundedBuffer) {
  std::u16string text = u"a\u00e9\U0001F600\xD800z";  // ends with a lone surrogate and 'z'
  EXPECT_EQ(Utf8Length(text), 1u + 2u + 4u + 3u + 1u);
  std::vector<uint8_t> out(Utf8Length(text));
  EncodeUtf8(text, out);
  EXPECT_EQ(out,
            (std::vector<uint8_t>{'a', 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80, 0xEF, 0xBF, 0xBD, 'z'}));

  std::vector<uint8_t> small(6, 0);
  Utf8IntoResult into = EncodeUtf8Into(text, small);
  EXPECT_EQ(into.read, 2u);  // the emoji's four bytes do not fit after three
  EXPECT_EQ(into.written, 3u);
  EXPECT_EQ(small[3], 0);
}

}  // namespace
}  // namespace zrt::ext

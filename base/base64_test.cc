/*
 * Checks the encoder against both decoders, first with round trips and fixed vectors, then with a
 * table that gives the verdict expected from each decoder for one spelling.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zb {
namespace {

TEST(Base64Test, RoundTripsEveryTailLength) {
  // Lengths 0 to 7 meet each remainder modulo 3, both with and without full groups before the
  // tail.
  for (size_t n = 0; n < 8; ++n) {
    std::vector<uint8_t> bytes(n);
    // The cast wraps modulo 256: 240, then 277 becomes 21, so high and low byte values mix.
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(0xF0 + i * 37);
    const std::string text = Base64Encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(Base64DecodeCanonical(text), bytes) << text;
    const auto lenient = Base64Decode(text);
    ASSERT_TRUE(lenient.has_value());
    EXPECT_EQ(*lenient, std::string(bytes.begin(), bytes.end())) << text;
  }
  EXPECT_EQ(Base64Encode("hello"), "aGVsbG8=");
  EXPECT_EQ(Base64Encode(std::string("\0\xff\x10", 3)), "AP8Q");
  EXPECT_EQ(Base64Encode(std::vector<uint8_t>{'f', 'o', 'o', 'b'}), "Zm9vYg==");
}

TEST(Base64Test, OnlyTheCanonicalFormDecodesStrictly) {
  // A payload decoder takes what a peer sends; a signed record has exactly one spelling.
  struct Case {
    std::string text;
    bool lenient;
    bool canonical;
  };
  // In "Zm9v=g==" the lenient decoder stops at the first "=" and returns "foo", while the strict
  // one finds "=" opening the last group, where it is no digit.
  for (const Case& c : std::vector<Case>{{"Zm9vYg==", true, true},
                                         {"Zm9vYg", true, false},     // unpadded
                                         {"Zm9vYh==", true, false},   // unused bits set
                                         {"Zm9v=g==", true, false},   // a digit after padding
                                         {"Zg=a", true, false},
                                         {"Zm9v Yg==", false, false},  // whitespace
                                         {"a*b", false, false}}) {
    EXPECT_EQ(Base64Decode(c.text).has_value(), c.lenient) << c.text;
    EXPECT_EQ(Base64DecodeCanonical(c.text).has_value(), c.canonical) << c.text;
  }
}

}  // namespace
}  // namespace zb

/*
 * Runs ReplaceLoneSurrogates over a table of JSON texts; the raw strings keep each escape as
 * literal characters, as the function meets them.
 */
#include "platform/browser/json_text.h"

#include <gtest/gtest.h>

namespace zplatform::browser {
namespace {

TEST(JsonTextTest, LoneSurrogatesBecomeReplacementCharacters) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {R"({"a":"x\ud800y"})", R"({"a":"x\uFFFDy"})"},
      {R"({"a":"\udc00"})", R"({"a":"\uFFFD"})"},
      {R"({"a":"\ud83d\ude00"})", R"({"a":"\ud83d\ude00"})"},
      {R"({"a":"\ud83d\ud83d\ude00"})", R"({"a":"\uFFFD\ud83d\ude00"})"},
      {R"({"a":"\\ud800"})", R"({"a":"\\ud800"})"},  // an escaped backslash, not an escape
      {R"({"a":"\u0041\"\ud800"})", R"({"a":"\u0041\"\uFFFD"})"},
      {R"({"\ud800":1})", R"({"\uFFFD":1})"},
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    ReplaceLoneSurrogates(text);
    EXPECT_EQ(text, c.out) << c.in;
  }
}

}  // namespace
}  // namespace zplatform::browser

/*
 * Checks the number parser and the option queries on their own, without the rules that
 * ParseOptions builds on them. The number tests compare either the parsed value or the exact
 * reason text from the msg constants. The parser tests pull options out of one argument list and
 * then look at what remains, so the order of the queries in a test matters: each one changes the
 * list the next one sees.
 */
#include "host/src/command_line/arg_parser.h"

#include <cmath>

#include <gtest/gtest.h>

namespace zantrel_host {
namespace {

TEST(ParseNumberTest, UnsignedIntegers) {
  // A row with a value must parse to it; a row with nullopt must fail with exactly the reason
  // given.
  struct Case {
    std::string text;
    std::optional<uint64_t> value;
    std::string_view reason;
  };
  const Case u32_cases[] = {
      {"0", 0, ""},
      {"4294967295", 4294967295u, ""},
      {"+5", 5, ""},
      {"007", 7, ""},
      {"4294967296", std::nullopt, msg::kNumberTooLarge},
      {"99999999999999999999x", std::nullopt, msg::kNumberInvalidDigit},
      {"", std::nullopt, msg::kNumberEmpty},
      {"+", std::nullopt, msg::kNumberInvalidDigit},
      {"-1", std::nullopt, msg::kNumberInvalidDigit},
      {"++1", std::nullopt, msg::kNumberInvalidDigit},
      {" 1", std::nullopt, msg::kNumberInvalidDigit},
      {"1 ", std::nullopt, msg::kNumberInvalidDigit},
      {"1e3", std::nullopt, msg::kNumberInvalidDigit},
      {"0x10", std::nullopt, msg::kNumberInvalidDigit},
  };
  for (const auto& c : u32_cases) {
    auto r = ParseNumber<uint32_t>(c.text);
    if (c.value) {
      // ASSERT leaves the test here, so value() is not read from a failed result.
      ASSERT_TRUE(r.ok()) << c.text;
      EXPECT_EQ(r.value(), *c.value) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().message, c.reason) << c.text;
    }
  }
  EXPECT_EQ(ParseNumber<uint8_t>("255").value(), 255);
  // 256 is one above the uint8_t range, so the limit follows the type asked for.
  EXPECT_EQ(ParseNumber<uint8_t>("256").error().message, msg::kNumberTooLarge);
  EXPECT_EQ(ParseNumber<uint64_t>("18446744073709551615").value(), UINT64_MAX);
}

TEST(ParseNumberTest, Floats) {
  EXPECT_EQ(ParseNumber<double>("1.5").value(), 1.5);
  EXPECT_EQ(ParseNumber<double>("+2").value(), 2.0);
  EXPECT_EQ(ParseNumber<double>("-5").value(), -5.0);
  EXPECT_EQ(ParseNumber<double>(".5").value(), 0.5);
  EXPECT_EQ(ParseNumber<double>("1e3").value(), 1000.0);
  EXPECT_TRUE(std::isinf(ParseNumber<double>("inf").value()));
  // Out of range is no error for floats, unlike integers: 1e400 becomes infinity and 1e-400
  // becomes 0.
  EXPECT_TRUE(std::isinf(ParseNumber<double>("1e400").value()));
  EXPECT_EQ(ParseNumber<double>("-1e400").value(), -INFINITY);
  EXPECT_EQ(ParseNumber<double>("1e-400").value(), 0.0);
  EXPECT_TRUE(std::isnan(ParseNumber<double>("NaN").value()));
  for (const char* bad : {"", "abc", "+-1", "1.5x", " 1", "0x10", "+"}) {
    auto r = ParseNumber<double>(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message, msg::kFloatInvalid);
  }
}

TEST(ArgParserTest, QueriesTakeWhatTheyMatch) {
  ArgParser args({"a", "--flag", "--opt", "v", "--flag", "--many", "1", "b", "--many", "2"});
  EXPECT_TRUE(args.Contains({"-f", "--flag"}));
  EXPECT_EQ(args.OptText("--opt").value(), "v");
  EXPECT_EQ(args.OptText("--absent").value(), std::nullopt);
  EXPECT_EQ(args.AllTexts("--many").value(), (std::vector<std::string>{"1", "2"}));
  // Contains took only the first --flag, so the second is still here, in its old place between a
  // and b.
  EXPECT_EQ(args.Finish().value(), (std::vector<std::string>{"a", "--flag", "b"}));
}

TEST(ArgParserTest, NumberErrorsNameTheValue) {
  ArgParser args({"--n", "12z"});
  EXPECT_EQ(args.OptNumber<uint32_t>("--n").error().message,
            msg::FailedToParse("12z", msg::kNumberInvalidDigit));
}

}  // namespace
}  // namespace zantrel_host

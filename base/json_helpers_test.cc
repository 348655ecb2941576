/*
 * Pins the JSON helpers down by comparing their results with literal values and texts. nlohmann's
 * parser stores a non-negative integer as unsigned, while a C++ int is stored as signed, so the
 * integer tests feed both kinds to the readers. Where key order matters the tests compare dump()
 * output, which writes members in stored order. Error messages are compared whole, so a change of
 * wording in the message functions fails here too.
 */
#include "base/json_helpers.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace zb {
namespace {

TEST(JsonValueCloneTest, CopiesDeeplyKeepingOrderAndIntegerKinds) {
  // The keys are not in alphabetical order, so a copy that sorted them would dump differently. The
  // last number is the largest uint64_t and fits no signed type.
  Json source = Json::parse(R"({"z":1,"a":[-2,3.5,{"y":null,"b":"s"}],"m":18446744073709551615})");
  Json clone = JsonValueClone(source);
  EXPECT_EQ(clone.dump(), source.dump());
  EXPECT_TRUE(clone["m"].is_number_unsigned());
  EXPECT_TRUE(clone["a"][0].is_number_integer());
  EXPECT_FALSE(clone["a"][0].is_number_unsigned());
  EXPECT_TRUE(clone["a"][1].is_number_float());
  // Writes to the deepest object of the clone; shared storage would show the change in the source.
  clone["a"][2]["b"] = "changed";
  EXPECT_EQ(source["a"][2]["b"], "s");
}

TEST(JsonValueCloneTest, NonFiniteFloatsBecomeNull) {
  Json source = Json::object();
  source["nan"] = std::nan("");
  // The infinity sits inside an array, so it becomes null only if the copy recurses into elements.
  source["list"] = Json::array({std::numeric_limits<double>::infinity(), 1.0});
  const Json clone = JsonValueClone(source);
  EXPECT_EQ(clone.dump(), R"({"nan":null,"list":[null,1.0]})");
  EXPECT_TRUE(std::isnan(source["nan"].get<double>()));  // the source is untouched
}

TEST(JsonMapInsertTest, ExistingKeyKeepsItsPositionAndReturnsTheOldValue) {
  Json object = Json::object();
  // nullopt says that the key was new; an old value of JSON null would come back as an optional
  // holding null.
  EXPECT_EQ(JsonMapInsert(object, "first", 1), std::nullopt);
  EXPECT_EQ(JsonMapInsert(object, "second", 2), std::nullopt);
  const auto old = JsonMapInsert(object, "first", "one");
  ASSERT_TRUE(old);
  EXPECT_EQ(*old, 1);
  // "first" still leads although its value was replaced after "second" was added.
  EXPECT_EQ(object.dump(), R"({"first":"one","second":2})");
}

TEST(JsonMapInsertTest, NullBecomesAnObject) {
  // A default-constructed Json is null.
  Json value;
  JsonMapInsert(value, "k", true);
  EXPECT_EQ(value.dump(), R"({"k":true})");
}

TEST(StringFromJsonTest, OnlyStringsPass) {
  EXPECT_EQ(StringFromJson(Json("text")).value(), "text");
  auto error = StringFromJson(Json(5));
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.error().message, "invalid type: integer 5, expected a string");
  EXPECT_EQ(StringFromJson(Json(nullptr)).error().message, "invalid type: null, expected a string");
}

// When `expected` is empty the read must fail, and `error` then holds the full message.
struct U32Case {
  Json value;
  std::optional<uint32_t> expected;
  std::string error;
};

TEST(U32FromJsonTest, StrictIntegerRules) {
  // The limits lie side by side: 4294967295 passes, while 4294967296 is still an integer and so
  // fails by value, not by type. 1.0 fails by type although it is whole.
  const U32Case cases[] = {
      {Json::parse("4294967295"), 4294967295u, ""},
      {Json::parse("0"), 0u, ""},
      {Json(7), 7u, ""},  // a non-negative integer held as signed
      {Json::parse("4294967296"), std::nullopt, "invalid value: integer 4294967296, expected u32"},
      {Json::parse("-1"), std::nullopt, "invalid value: integer -1, expected u32"},
      {Json::parse("2.0"), std::nullopt, "invalid type: float 2.0, expected u32"},
      {Json::parse("1.0"), std::nullopt, "invalid type: float 1.0, expected u32"},
      {Json::parse(R"("5")"), std::nullopt, R"(invalid type: string "5", expected u32)"},
      {Json::parse("true"), std::nullopt, "invalid type: boolean true, expected u32"},
      {Json::parse("[1]"), std::nullopt, "invalid type: array, expected u32"},
  };
  for (const auto& c : cases) {
    // Names the JSON value in a failure report, since the assertions in the loop share their lines
    // between cases.
    SCOPED_TRACE(c.value.dump());
    auto result = U32FromJson(c.value);
    if (c.expected) {
      ASSERT_TRUE(result.ok()) << result.error().message;
      EXPECT_EQ(result.value(), *c.expected);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message, c.error);
    }
  }
}

TEST(U64FromJsonTest, StrictIntegerRules) {
  EXPECT_EQ(U64FromJson(Json::parse("18446744073709551615")).value(), UINT64_MAX);
  // The int64_t makes nlohmann store 5 as a signed integer, which the reader must accept like a
  // parsed one.
  EXPECT_EQ(U64FromJson(Json(int64_t{5})).value(), 5u);
  EXPECT_EQ(U64FromJson(Json::parse("-3")).error().message,
            "invalid value: integer -3, expected u64");
  EXPECT_EQ(U64FromJson(Json::parse("1.5")).error().message,
            "invalid type: float 1.5, expected u64");
  EXPECT_EQ(U64FromJson(Json::object()).error().message, "invalid type: object, expected u64");
}

TEST(StringPushUtf16LossyTest, PairsSurrogatesAndReplacesLoneOnes) {
  struct Case {
    std::vector<uint16_t> units;
    std::string expected;
  };
  // In D800 D800 DC00 the first unit is alone and becomes U+FFFD, while the second still pairs
  // with DC00 to give U+10000. Literals are split before "A" and "B" because a hex escape would
  // otherwise take in those letters as digits.
  const Case cases[] = {
      {{0xD800, 0x0041}, "\xEF\xBF\xBD" "A"},
      {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {{0xDC00, 0x0042}, "\xEF\xBF\xBD" "B"},
      {{0x0041, 0xD800}, "A\xEF\xBF\xBD"},
      {{0xD800, 0xD800, 0xDC00}, "\xEF\xBF\xBD\xF0\x90\x80\x80"},
      {{0x00E9, 0x20AC}, "\xC3\xA9\xE2\x82\xAC"},
  };
  for (const auto& c : cases) {
    // The starting "x" shows that the function appends and does not overwrite.
    std::string out = "x";
    StringPushUtf16Lossy(out, c.units);
    EXPECT_EQ(out, "x" + c.expected);
  }
}

TEST(ReadRectTest, NeedsFourLeadingNumbers) {
  EXPECT_EQ(ReadRect(Json::parse("[1,2,3]")), std::nullopt);
  // The fifth element is not a number, yet the read succeeds because elements past the fourth are
  // not looked at.
  EXPECT_EQ(ReadRect(Json::parse(R"([1,2.5,3,4,"x"])")), (Rect{1, 2.5, 3, 4}));
  EXPECT_EQ(ReadRect(Json::parse(R"([1,"2",3,4])")), std::nullopt);
  EXPECT_EQ(ReadRect(Json::parse(R"({"x":1})")), std::nullopt);
  // The largest uint64_t has no exact double; both sides round it to 2^64, so they compare equal.
  EXPECT_EQ(ReadRect(Json::parse("[-1,2,3,18446744073709551615]")),
            (Rect{-1, 2, 3, 18446744073709551615.0}));
}

TEST(CollectRectsTest, SkipsWhatIsNotARectangle) {
  const Json values = Json::parse(R"([[0,0,10,10], [1,2], "r", [5,6,7,8]])");
  // get_ref exposes the array's underlying vector, which converts to the span that the function
  // takes.
  EXPECT_EQ(CollectRects(values.get_ref<const Json::array_t&>()),
            (std::vector<Rect>{{0, 0, 10, 10}, {5, 6, 7, 8}}));
  EXPECT_TRUE(CollectRects({}).empty());
}

TEST(CollectJsonU64sTest, KeepsNonNegativeIntegersOnly) {
  // 2.0 is left out although it is whole, because the parser stores it as a float.
  const Json values = Json::parse(R"([1, -1, 2.0, "3", 4, null, 18446744073709551615])");
  EXPECT_EQ(CollectJsonU64s(values.get_ref<const Json::array_t&>()),
            (std::vector<uint64_t>{1, 4, UINT64_MAX}));
}

TEST(CollectLargeModesTest, DropsModesNarrowerThan1024) {
  // 1024 and 1023 sit on either side of the limit, which is inclusive.
  const std::vector<VideoMode> modes = {
      {1024, 768, 60000, 32}, {1023, 768, 60000, 32}, {800, 600, 60000, 32},
      {2560, 1440, 144000, 32}};
  EXPECT_EQ(CollectLargeModes(modes), (std::vector<SizePair>{{1024, 768}, {2560, 1440}}));
}

TEST(SizePairsToJsonTest, ArrayOfPairsInOrder) {
  const std::vector<SizePair> pairs = {{1920, 1080}, {1024, 768}};
  const Json json = SizePairsToJson(pairs);
  EXPECT_EQ(json.dump(), "[[1920,1080],[1024,768]]");
  // The sizes are uint32_t, so nlohmann keeps them as unsigned numbers.
  EXPECT_TRUE(json[0][0].is_number_unsigned());
  EXPECT_EQ(SizePairsToJson({}).dump(), "[]");
}

TEST(ReplaceByteTest, ReplacesEveryOccurrence) {
  EXPECT_EQ(ReplaceByte("C:\\game\\page.html", '\\', '/'), "C:/game/page.html");
  // The explicit length 3 keeps the embedded NUL; without it the string would end after "a".
  EXPECT_EQ(ReplaceByte(std::string("a\0b", 3), '\0', '-'), "a-b");
  EXPECT_EQ(ReplaceByte("", 'a', 'b'), "");
}

TEST(MemoryRowsToJsonTest, WholeMebibytesRoundedDownForTheFirstNRows) {
  // The first row is one byte short of a MiB, so it must show 0 and not be rounded up to 1.
  const std::vector<MemoryRow> rows = {
      {"below", 1048575, 2}, {"one", 1048576, 1}, {"third", 5 << 20, 9}};
  std::vector<Json> json = MemoryRowsToJson(rows, 2);
  ASSERT_EQ(json.size(), 2u);
  EXPECT_EQ(json[0].dump(), R"(["below",0,2])");
  EXPECT_EQ(json[1].dump(), R"(["one",1,1])");
  // Asking for more rows than exist gives the three there are.
  EXPECT_EQ(MemoryRowsToJson(rows, 10).size(), 3u);
}

TEST(CollectNamedHandlesTest, PairsPositionsBothArraysHave) {
  // The locals only supply distinct addresses to compare; their values are not read through the
  // handles.
  int a = 0, b = 0, c = 0;
  const void* handles[] = {&a, &b, &c};
  const char* names[] = {"first", nullptr};
  // `end` is 3 but there are two names, so the third handle is dropped.
  const auto out = CollectNamedHandles(handles, names, 0, 3);
  EXPECT_EQ(out, (std::vector<NamedHandle>{{&a, "first"}, {&b, ""}}));
  // The byte 0xFF cannot occur in UTF-8 and comes back as U+FFFD. Starting at 1 leaves out "x".
  const char* bad[] = {"x", "y\xff", "z"};
  EXPECT_EQ(CollectNamedHandles(handles, bad, 1, 3),
            (std::vector<NamedHandle>{{&b, "y\xEF\xBF\xBD"}, {&c, "z"}}));
}

TEST(BestVideoModeTest, GreatestRefreshThenDepthLaterWinsTies) {
  // The last field, native_index, tells which entry won. Entries 0 and 1 are equal in refresh and
  // depth, so the later one is expected.
  std::vector<VideoMode> modes = {
      {1920, 1080, 60000, 32, 0}, {1920, 1080, 60000, 32, 1}, {1920, 1080, 59940, 32, 2},
      {2560, 1440, 144000, 32, 3}};
  EXPECT_EQ(BestVideoMode(modes, 1920, 1080)->native_index, 1);

  // Equal refresh leaves the choice to depth, so entry 0 wins although entry 1 comes later.
  modes = {{1920, 1080, 60000, 32, 0}, {1920, 1080, 60000, 16, 1}, {1920, 1080, 59940, 32, 2}};
  EXPECT_EQ(BestVideoMode(modes, 1920, 1080)->native_index, 0);

  // A higher refresh outranks a greater depth.
  modes = {{1920, 1080, 60000, 32, 0}, {1920, 1080, 144000, 8, 1}};
  EXPECT_EQ(BestVideoMode(modes, 1920, 1080)->native_index, 1);

  EXPECT_EQ(BestVideoMode(modes, 1280, 720), std::nullopt);
}

}  // namespace
}  // namespace zb

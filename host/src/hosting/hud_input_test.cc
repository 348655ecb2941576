/*
 * Checks the browser-free input helpers against tables of values and exact strings. The cases sit
 * on the boundaries: rectangle edges, numbers beyond 32 bits, reload keys with and without Ctrl,
 * addresses longer than the limit, and failure descriptions that need replacing or escaping.
 */
#include "host/src/hosting/hud_input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

namespace zantrel_host {
namespace {

TEST(HudInputTest, RectanglesHoldTheirLeftAndTopEdgesOnly) {
  const std::vector<HudRect> rects = {{10, 10, 100, 50}};
  struct Case {
    double x, y;
    bool hit;
  };
  // The rectangle spans 10 to 110 across and 10 to 60 down, so x 110 and y 60 just miss while
  // 109.9, 59.9 hits.
  const Case cases[] = {
      {10, 10, true}, {110, 30, false}, {50, 60, false}, {109.9, 59.9, true}, {9.99, 30, false},
  };
  for (const Case& c : cases) EXPECT_EQ(RectsHold(rects, c.x, c.y), c.hit) << c.x << "," << c.y;
  EXPECT_FALSE(RectsHold({}, 0, 0));
  // The first rectangle misses, so the search has to go on to the second.
  EXPECT_TRUE(RectsHold({{0, 0, 1, 1}, {0, 0, 1e9, 1e9}}, 5000, 5000));
}

TEST(HudInputTest, MouseCoordinatesAreClampedAndTruncated) {
  struct Case {
    double in;
    int32_t out;
  };
  // Rounding would turn 12.9 into 13, and flooring would turn -12.9 into -13; truncation gives 12
  // and -12.
  const Case cases[] = {
      {3e10, 2147483647},   {-3e10, -2147483648LL}, {std::nan(""), 0},
      {12.9, 12},           {-12.9, -12},           {std::numeric_limits<double>::infinity(), 2147483647},
  };
  for (const Case& c : cases) EXPECT_EQ(MouseCoordinate(c.in), c.out) << c.in;
}

TEST(HudInputTest, TheBrowsersReloadKeysAreF5AndCtrlR) {
  struct Case {
    const char* code;
    bool ctrl;
    bool reload;
  } cases[] = {
      {"F5", false, true}, {"F5", true, true},      {"KeyR", true, true},
      {"KeyR", false, false}, {"F4", false, false}, {"KeyT", true, false},
  };
  for (const Case& c : cases) EXPECT_EQ(BrowserReloadKey(c.code, c.ctrl), c.reload) << c.code;
}

TEST(HudInputTest, ShownAddressesStopBeforeQueriesAndFragmentsAndAt120Characters) {
  EXPECT_EQ(ShownAddress("https://other.example/a?token=secret#x"), "https://other.example/a");
  EXPECT_EQ(ShownAddress("https://other.example/a#frag?x"), "https://other.example/a");
  const std::string long_path = "https://e.example/" + std::string(200, 'p');
  EXPECT_EQ(ShownAddress(long_path), long_path.substr(0, 120));
  // Characters, not bytes: a cut never splits one.
  std::string umlauts = "https://e.example/";
  for (int i = 0; i < 150; ++i) umlauts += "\xc3\xa4";
  // The ASCII prefix is 18 characters, which leaves room for 102 two-byte ones: 18 + 204 = 222
  // bytes.
  EXPECT_EQ(ShownAddress(umlauts).size(), 18u + 2u * (120u - 18u));
}

TEST(HudInputTest, ProcessFailureTextsStayValidJson) {
  const std::string text =
      ProcessFailedText(1, 3, -11, "renderer \"crashed\" at C:\\x\n", "");
  // The newline is left to the JSON escaping, so the text holds a backslash and an n, and parsing
  // gives the newline back.
  EXPECT_EQ(text,
            R"({"type":"process-failed","kind":1,"reason":3,"exit":-11,"desc":"renderer 'crashed' at C:/x\n","module":""})");
  const auto parsed = nlohmann::json::parse(text);
  EXPECT_EQ(parsed["desc"], "renderer 'crashed' at C:/x\n");
  // Bytes that are not UTF-8 are replaced rather than breaking the text.
  EXPECT_NO_THROW(nlohmann::json::parse(ProcessFailedText(0, 0, 21, "bad \xff", "")));
}

}  // namespace
}  // namespace zantrel_host

/*
 * Runs a table of messages through PageLogLine and compares whole lines: control characters, C1
 * ones included, come out as visible escapes, an empty message leaves the bare prefix, and an
 * umlaut's UTF-8 bytes pass unchanged.
 */
#include "host/src/hosting/page_log.h"

#include <gtest/gtest.h>

#include <string>

namespace zantrel_host {
namespace {

TEST(PageLogTest, APageCannotStartALineOfItsOwn) {
  struct Case {
    std::string m;
    std::string line;
  };
  const Case cases[] = {
      {"hello", "[page] hello"},
      {"", "[page] "},
      {"ok\n[host] forged", "[page] ok\\n[host] forged"},
      {"a\r\tb", "[page] a\\r\\tb"},
      {"bell\x07 del\x7f", "[page] bell\\u{0007} del\\u{007F}"},
      {"c1 \xc2\x85 end", "[page] c1 \\u{0085} end"},
      {"umlaut \xc3\xa4", "[page] umlaut \xc3\xa4"},
  };
  for (const Case& c : cases) EXPECT_EQ(PageLogLine(c.m), c.line) << c.m;
}

}  // namespace
}  // namespace zantrel_host

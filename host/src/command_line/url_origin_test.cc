/*
 * Checks UrlOrigin through a table that pairs addresses with the expected origin, nullopt standing
 * for a refusal. The accepted rows cover letter case, default and unusual ports and the ways an
 * authority can end; the refused ones cover other schemes and malformed authorities. A separate
 * test places an "@" in the path.
 */
#include "host/src/command_line/url_origin.h"

#include <gtest/gtest.h>

namespace zantrel_host {
namespace {

TEST(UrlOriginTest, HttpAndHttpsOrigins) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"https://play.quillane.example/", "https://play.quillane.example"},
      {"HTTPS://Play.Example.COM/Path?Q=1#F", "https://play.example.com"},
      {"http://a.example:80/x", "http://a.example"},
      {"https://a.example:443", "https://a.example"},
      {"http://a.example:443/", "http://a.example:443"},
      {"https://a.example:8443/", "https://a.example:8443"},
      {"https://a.example:0080/", "https://a.example:80"},
      {"http://127.0.0.1:3000?x", "http://127.0.0.1:3000"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"https://a.example:/", "https://a.example"},
      {"https://a.example#frag", "https://a.example"},
      // Not origins the host accepts.
      {"ftp://a.example/", std::nullopt},
      {"file:///c/game.html", std::nullopt},
      {"about:blank", std::nullopt},
      {"mailto:someone@a.example", std::nullopt},
      {"mailto://a.example", std::nullopt},
      {"page.html", std::nullopt},
      {"https:a.example", std::nullopt},
      {"https:///path", std::nullopt},
      {"https://user@a.example/", std::nullopt},
      {"https://a.example\\@evil.example/", std::nullopt},
      {"https://a.example:99999/", std::nullopt},
      {"https://a.example:8o/", std::nullopt},
      {"https://a:b:c/", std::nullopt},
      {"https://[::1/", std::nullopt},
      {"https://:443/", std::nullopt},
  };
  for (const auto& [address, origin] : cases) {
    EXPECT_EQ(UrlOrigin(address), origin) << address;
  }
}

TEST(UrlOriginTest, UserInfoAfterThePathIsNotPartOfTheAuthority) {
  // The authority ends at the first slash, so the search for "@" sees only "a.example".
  EXPECT_EQ(UrlOrigin("https://a.example/login@b"), "https://a.example");
}

}  // namespace
}  // namespace zantrel_host

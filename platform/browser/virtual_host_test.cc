/*
 * Serves the `site` folder of a temporary tree and runs a table of addresses through
 * ServeFromFolder against real files and symlinks. Each row gives the expected status and, for a
 * 200, the body and content type as well.
 */
#include "platform/browser/virtual_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/browser/testing/browser_fixture.h"

namespace zplatform::browser {
namespace {

TEST(VirtualHostTest, ServesOnlyFilesInsideTheFolder) {
  testing::TempFolder outside;
  outside.Write("secret.txt", "secret");
  // Only the `site` subfolder is served, so secret-beside.txt lies one level above it: a ".." that
  // got through would find a real file and answer 200, not 404 for a missing one.
  testing::TempFolder root;
  root.Write("site/index.html", "<p>index</p>");
  root.Write("site/a b.js", "js");
  root.Write("site/m.wasm", "wasm");
  root.Write("site/sub/data.json", "{}");
  root.Write("site/%41.txt", "percent");
  root.Write("secret-beside.txt", "beside");
  const std::string site = root.path() + "/site";
  // One link leads to an existing file outside, the other to one inside, so what differs is where
  // the resolved path lands. Refusing every symlink would fail the in.json row.
  ASSERT_EQ(::symlink((outside.path() + "/secret.txt").c_str(), (site + "/out.txt").c_str()), 0);
  ASSERT_EQ(::symlink((site + "/sub/data.json").c_str(), (site + "/in.json").c_str()), 0);

  struct Case {
    std::string url;
    int status;
    std::string body;
    std::string type;
  };
  const Case cases[] = {
      {"https://app.test/", 200, "<p>index</p>", "text/html; charset=utf-8"},
      {"https://app.test/index.html?x=1#top", 200, "<p>index</p>", "text/html; charset=utf-8"},
      {"https://app.test/a%20b.js", 200, "js", "text/javascript; charset=utf-8"},
      {"https://app.test/m.wasm", 200, "wasm", "application/wasm"},
      {"https://app.test/sub/data.json", 200, "{}", "application/json"},
      {"https://app.test/in.json", 200, "{}", "application/json"},  // a symlink inside
      // Decoded once: "%2541" names the file "%41.txt", not "A.txt".
      {"https://app.test/%2541.txt", 200, "percent", "text/plain; charset=utf-8"},
      {"https://app.test/../secret-beside.txt", 404, "", ""},
      {"https://app.test/%2e%2e/secret-beside.txt", 404, "", ""},
      {"https://app.test/sub/%2E%2E/%2e%2e/secret-beside.txt", 404, "", ""},
      {"https://app.test/index.html%00.png", 404, "", ""},
      {"https://app.test/out.txt", 404, "", ""},  // a symlink out
      {"https://app.test/missing.txt", 404, "", ""},
      {"https://app.test/sub", 404, "", ""},  // a directory
  };
  for (const auto& c : cases) {
    const ServedFile file = ServeFromFolder(site, c.url);
    EXPECT_EQ(file.status, c.status) << c.url;
    // Body and type are compared only for a 200, so the empty strings in the 404 rows assert
    // nothing.
    if (c.status == 200) {
      EXPECT_EQ(file.body, c.body) << c.url;
      EXPECT_EQ(file.content_type, c.type) << c.url;
    }
  }
}

}  // namespace
}  // namespace zplatform::browser

/*
 * Checks path, URL and specifier conversion with tables of inputs and expected texts, run in loops
 * through the public functions. In the tables that hold refusals, nullptr as the expected value
 * marks an input that must fail. A failed ASSERT ends its whole test, later rows included, while a
 * failed EXPECT lets the loop go on. No file is read, so the paths need not exist.
 */
#include "runtime/file_url.h"

#include <gtest/gtest.h>

#include "runtime/messages.h"

namespace zrt {
namespace {

// Covers dot segments, the root, a trailing slash and encoding; the two UTF-8 bytes of the
// accented letter are encoded one by one.
TEST(FileUrlTest, PathsBecomeFileUrls) {
  const struct {
    const char* path;
    const char* url;
  } cases[] = {
      {"/a/b.js", "file:///a/b.js"},
      {"/a/./b/../c.js", "file:///a/c.js"},
      {"/../../x.js", "file:///x.js"},
      {"/dir/", "file:///dir/"},
      {"/", "file:///"},
      {"/with space/#hash?q%.js", "file:///with%20space/%23hash%3Fq%25.js"},
      {"/caf\xc3\xa9.js", "file:///caf%C3%A9.js"},
  };
  for (const auto& c : cases) {
    auto url = PathToFileUrl(c.path);
    ASSERT_TRUE(url.ok()) << c.path;
    EXPECT_EQ(url.value(), c.url);
    auto back = FileUrlToPath(url.value());
    ASSERT_TRUE(back.ok()) << c.url;
    // Compares URLs, not paths, because dot segments are gone after the first conversion:
    // "/a/./b/../c.js" comes back as "/a/c.js".
    EXPECT_EQ(PathToFileUrl(back.value()).value(), c.url) << "round trip of " << c.path;
  }
}

TEST(FileUrlTest, PathsThatCannotBeUrlsAreRefused) {
  // The explicit length 9 keeps the bytes after the NUL; without it the string would end at "/nul"
  // and be a valid path.
  for (std::string path : {std::string("relative/x.js"), std::string(""),
                           std::string("/nul\0byte", 9)}) {
    auto url = PathToFileUrl(path);
    ASSERT_FALSE(url.ok());
    EXPECT_EQ(url.error().message, "Could not convert path to URL.\n  Path: " + path);
  }
}

// The scheme matches in upper case too, and query and fragment are dropped. The rows with an
// encoded slash or NUL must fail although both are well-formed escapes.
TEST(FileUrlTest, FileUrlsBecomePaths) {
  const struct {
    const char* url;
    const char* path;  // nullptr: refused
  } cases[] = {
      {"file:///a/b%20c.js", "/a/b c.js"},
      {"file://localhost/a.js", "/a.js"},
      {"file:///a.js?query#frag", "/a.js"},
      {"FILE:///a.js", "/a.js"},
      {"file://otherhost/a.js", nullptr},
      {"file:///a%2Fb.js", nullptr},
      {"file:///a%00b.js", nullptr},
      {"https://x/a.js", nullptr},
  };
  for (const auto& c : cases) {
    auto path = FileUrlToPath(c.url);
    if (c.path == nullptr) {
      EXPECT_FALSE(path.ok()) << c.url;
    } else {
      ASSERT_TRUE(path.ok()) << c.url;
      EXPECT_EQ(path.value(), c.path);
    }
  }
}

// The base directory is /app/src/, two levels deep, so the four ".." of one row run past the root
// and stop there. ".hidden.js" begins with a dot but not with "./" or "../", so it counts as bare.
TEST(FileUrlTest, SpecifiersResolveAgainstTheImporter) {
  const char* base = "file:///app/src/main.js";
  const struct {
    const char* specifier;
    const char* resolved;  // nullptr: a bare specifier, refused
  } cases[] = {
      {"./util.js", "file:///app/src/util.js"},
      {"../lib/x.js", "file:///app/lib/x.js"},
      {"../../../../x.js", "file:///x.js"},
      {"/abs/y.js", "file:///abs/y.js"},
      {"./a b.js", "file:///app/src/a%20b.js"},
      {"./already%20encoded.js", "file:///app/src/already%20encoded.js"},
      {"./m.js?v=2#top", "file:///app/src/m.js?v=2#top"},
      {"file:///other/./z.js", "file:///other/z.js"},
      {"https://example.com/x.js", "https://example.com/x.js"},
      {"ext:core/ops", "ext:core/ops"},
      {"lodash", nullptr},
      {".hidden.js", nullptr},
  };
  for (const auto& c : cases) {
    auto resolved = ResolveSpecifier(c.specifier, base);
    if (c.resolved == nullptr) {
      ASSERT_FALSE(resolved.ok()) << c.specifier;
      EXPECT_EQ(resolved.error().message, msg::BareSpecifier(c.specifier, base));
    } else {
      ASSERT_TRUE(resolved.ok()) << c.specifier << ": " << resolved.error().message;
      EXPECT_EQ(resolved.value(), c.resolved);
    }
  }
}

TEST(FileUrlTest, MainModuleFromACommandLine) {
  const struct {
    const char* script;
    const char* url;
  } cases[] = {
      {"examples/triangle.js", "file:///work/examples/triangle.js"},
      {"./../x.js", "file:///x.js"},
      {"/abs/main.js", "file:///abs/main.js"},
      {"file:///u/./v.js", "file:///u/v.js"},
      {"https://example.com/m.js", "https://example.com/m.js"},
  };
  for (const auto& c : cases) {
    // Relative scripts are joined onto /work: "./../x.js" becomes "/work/./../x.js" and then
    // "/x.js".
    auto url = ResolveMainModuleUrl(c.script, "/work");
    ASSERT_TRUE(url.ok()) << c.script;
    EXPECT_EQ(url.value(), c.url);
  }
  // A relative working directory is refused, and the message names the script, not the directory.
  auto refused = ResolveMainModuleUrl("x.js", "not/absolute");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, msg::PathNotUrl("x.js"));
}

}  // namespace
}  // namespace zrt

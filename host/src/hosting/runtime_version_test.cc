/*
 * Tests the parsing on fixed lines, then the whole run on small shell scripts that play a browser
 * which answers, stays silent or fails, and on a path where nothing exists. The last check needs a
 * real browser at the default path.
 */
#include "host/src/hosting/runtime_version.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/browser/testing/browser_fixture.h"

namespace zantrel_host {
namespace {

TEST(RuntimeVersionTest, TheWordAfterChromium) {
  // Covers a version ended by a space, by further words and by the end of the text, then an empty
  // word and lines without the name.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Chromium 156.0.8078.149 \n", "156.0.8078.149"},
      {"Chromium 156.0.8078.149 built on Debian\n", "156.0.8078.149"},
      {"Chromium 1.2", "1.2"},
      {"Chromium \n", std::nullopt},
      {"", std::nullopt},
      {"Google Chrome 1.2.3", std::nullopt},
  };
  for (const auto& [output, version] : cases) EXPECT_EQ(VersionFromOutput(output), version) << output;
}

TEST(RuntimeVersionTest, AskedOfTheProgramItself) {
  zplatform::browser::testing::TempFolder folder;
  // The script must be made executable, since it is spawned directly by its path.
  const auto script = [&](const std::string& name, const std::string& body) {
    folder.Write(name, "#!/bin/sh\n" + body + "\n");
    const std::string path = folder.path() + "/" + name;
    ::chmod(path.c_str(), 0755);
    return path;
  };
  EXPECT_EQ(WebView2RuntimeVersion(script("ok", "echo 'Chromium 9.8.7.6 '")), "9.8.7.6");
  EXPECT_EQ(WebView2RuntimeVersion(script("silent", "true")), std::nullopt);
  // A good version line does not count when the exit code is not 0.
  EXPECT_EQ(WebView2RuntimeVersion(script("fails", "echo 'Chromium 9.8.7.6 '; exit 1")), std::nullopt);
  EXPECT_EQ(WebView2RuntimeVersion(folder.path() + "/missing"), std::nullopt);
  // The installed browser.
  const auto installed = WebView2RuntimeVersion();
  // Must be an ASSERT, because the next line dereferences the value. front() has a character to
  // return, as an empty version word is turned into none.
  ASSERT_TRUE(installed.has_value());
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(installed->front()))) << *installed;
}

}  // namespace
}  // namespace zantrel_host

// Installations laid out in temporary folders: the executable's folder must lie directly in a
// root with a valid update.json and a packages folder, and be named by a valid version.
#include "platform/update/installation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace zupdate {
namespace {

namespace fs = std::filesystem;

// Lays out a valid installation for each test. The executable itself is never created, because
// FindInstallation takes its names from the path and does not look for the file.
class UpdateInstallationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("install-" + std::to_string(::getpid()));
    // What an interrupted run left behind has to go first: an existing `current` link would make
    // create_directory_symlink throw.
    fs::remove_all(root_);
    fs::create_directories(root_ / "1.0.0");
    fs::create_directories(root_ / "packages");
    // The target is relative, so it resolves against the folder the link lies in, the root.
    fs::create_directory_symlink("1.0.0", root_ / "current");
    // The extra member `other` shows that members the client does not know are ignored.
    Write(root_ / "update.json", R"({"id": "zantrel", "channel": "stable", "other": 1})");
  }
  void TearDown() override { fs::remove_all(root_); }
  static void Write(const fs::path& path, const std::string& text) {
    // The stream is a temporary, so the file is flushed and closed before the next statement reads
    // it.
    std::ofstream(path, std::ios::binary) << text;
  }
  fs::path root_;
};

TEST_F(UpdateInstallationTest, FindsTheLayout) {
  auto found = FindInstallation(root_ / "1.0.0" / "zantrel-host");
  ASSERT_TRUE(found.ok()) << found.error().message;
  EXPECT_EQ(found->root, root_);
  EXPECT_EQ(found->version, "1.0.0");
  EXPECT_EQ(found->id, "zantrel");
  EXPECT_EQ(found->channel, "stable");
  EXPECT_EQ(found->packages_dir, root_ / "packages");
  EXPECT_EQ(found->exe_name, "zantrel-host");
  EXPECT_EQ(found->updater, root_ / "1.0.0" / "zantrel-updater");

  // Pre-release and build parts belong to the folder name and must come back unchanged as the
  // version.
  fs::create_directories(root_ / "2.0.0-rc.1+b5");
  auto pre = FindInstallation(root_ / "2.0.0-rc.1+b5" / "zantrel-host");
  ASSERT_TRUE(pre.ok()) << pre.error().message;
  EXPECT_EQ(pre->version, "2.0.0-rc.1+b5");
}

TEST_F(UpdateInstallationTest, RefusesAnythingElse) {
  struct Case {
    const char* name;
    // Breaks one thing in a fresh layout; null leaves the layout as SetUp made it.
    std::function<void(const fs::path& root)> change;
    fs::path exe;  // relative to the root
    std::string error;
  };
  const Case cases[] = {
      {"folder not a version", nullptr, "build/zantrel-host",
       "not an installation: the executable's folder is not a version"},
      {"through current", nullptr, "current/zantrel-host",
       "not an installation: the executable's folder is not a version"},
      {"one level deeper", [](const fs::path& r) { fs::create_directories(r / "1.0.0/bin"); },
       "1.0.0/bin/zantrel-host", "not an installation: the executable's folder is not a version"},
      {"no update.json", [](const fs::path& r) { fs::remove(r / "update.json"); },
       "1.0.0/zantrel-host", "not an installation: update.json cannot be read"},
      {"update.json a folder",
       [](const fs::path& r) {
         // The name still exists but is no regular file, so the reader refuses it before opening.
         fs::remove(r / "update.json");
         fs::create_directory(r / "update.json");
       },
       "1.0.0/zantrel-host", "not an installation: update.json cannot be read"},
      {"update.json not JSON", [](const fs::path& r) { Write(r / "update.json", "{"); },
       "1.0.0/zantrel-host", "not an installation: update.json: update.json: not an object"},
      {"id missing", [](const fs::path& r) { Write(r / "update.json", R"({"channel": "x"})"); },
       "1.0.0/zantrel-host", "not an installation: update.json: id: missing"},
      {"id with a path",
       [](const fs::path& r) {
         // The dots and the slash lie outside the characters an id may have, so a string of the
         // right JSON type is still refused.
         Write(r / "update.json", R"({"id": "../z", "channel": "stable"})");
       },
       "1.0.0/zantrel-host", "not an installation: update.json: id: not an id ([a-z0-9-]{1,32})"},
      {"channel number",
       [](const fs::path& r) { Write(r / "update.json", R"({"id": "z", "channel": 1})"); },
       "1.0.0/zantrel-host",
       "not an installation: update.json: channel: not a channel ([a-z0-9-]{1,32})"},
      {"channel with a path",
       [](const fs::path& r) {
         Write(r / "update.json", R"({"id": "z", "channel": "../../stable"})");
       },
       "1.0.0/zantrel-host",
       "not an installation: update.json: channel: not a channel ([a-z0-9-]{1,32})"},
      {"no packages", [](const fs::path& r) { fs::remove(r / "packages"); },
       "1.0.0/zantrel-host", "not an installation: packages is not a folder"},
      {"packages a file",
       [](const fs::path& r) {
         fs::remove(r / "packages");
         Write(r / "packages", "");
       },
       "1.0.0/zantrel-host", "not an installation: packages is not a folder"},
  };
  for (const Case& c : cases) {
    // Rebuilding the layout for each case keeps one case's damage, such as a removed update.json,
    // from causing the next one's error.
    TearDown();
    SetUp();
    // The folder really exists, so the refusal of build/zantrel-host comes from its name alone.
    fs::create_directories(root_ / "build");
    // An empty std::function tests as false; calling it would throw std::bad_function_call.
    if (c.change) c.change(root_);
    auto found = FindInstallation(root_ / c.exe);
    ASSERT_FALSE(found.ok()) << c.name;
    EXPECT_EQ(found.error().message, c.error) << c.name;
  }
  // A large update.json is not one the installer wrote.
  Write(root_ / "update.json",
        R"({"id": "z", "channel": "s", "pad": ")" + std::string(70000, 'x') + "\"}");
  // The padding of 70000 characters takes the text past the 65536 bytes the reader accepts, so it
  // is refused before it is parsed.
  EXPECT_FALSE(FindInstallation(root_ / "1.0.0" / "zantrel-host").ok());
}

}  // namespace
}  // namespace zupdate

/*
 * Resolves page addresses against a real folder tree, because the code under test asks the file
 * system for canonical paths and for the current directory. The fixture builds the tree and makes
 * its "game" folder current, so relative addresses behave as in a page run started there. The
 * tests cover local pages, remote addresses and the set-up errors. The current directory belongs
 * to the whole process, so it is put back after each test.
 */
#include "host/src/hosting/page_address.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "host/src/hosting/messages.h"

namespace zantrel_host {
namespace {

namespace fs = std::filesystem;

// A folder tree of page files, entered as the current directory for the test.
class PageAddressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    // The process id keeps test processes that run side by side out of each other's tree.
    root_ = fs::temp_directory_path() / ("zantrel_page_address_" + std::to_string(::getpid()));
    // Clears what an earlier run with the same id may have left.
    fs::remove_all(root_);
    for (const char* file : {"game/page.html", "game/a #b%c.html", "game/sub dir/p.html",
                             "game/back\\slash.html", "outside.html", "gamex/near.html"}) {
      const fs::path path = root_ / file;
      fs::create_directories(path.parent_path());
      std::ofstream(path) << "<p>x</p>";
    }
    // The tree's real path: /tmp may be a link.
    root_ = fs::canonical(root_);
    // Comes after the canonical call, so that expected folders and resolved ones have the same
    // form.
    fs::current_path(root_ / "game");
  }
  void TearDown() override {
    // Leaves the tree before deleting it, so the process is not left in a removed directory.
    fs::current_path(old_cwd_);
    fs::remove_all(root_);
  }

  fs::path old_cwd_;
  fs::path root_;
};

TEST_F(PageAddressTest, LocalPagesAreServedUnderTheVirtualHostWithEncodedPaths) {
  struct Case {
    const char* address;
    bool page_run;
    // Empty stands for the tree's root itself.
    std::string folder;  // under the tree
    std::string url;
  } cases[] = {
      {"page.html?level=2&x=%41", true, "game", "https://game.zantrel.invalid/page.html?level=2&x=%41"},
      {"./page.html", true, "game", "https://game.zantrel.invalid/page.html"},
      {"a #b%c.html", true, "game", "https://game.zantrel.invalid/a%20%23b%25c.html"},
      {"sub dir/p.html?q", true, "game", "https://game.zantrel.invalid/sub%20dir/p.html?q"},
      {"back\\slash.html", true, "game", "https://game.zantrel.invalid/back%5Cslash.html"},
      // An overlay is served from its own folder, wherever it lies.
      {"../outside.html?k=v", false, "", "https://game.zantrel.invalid/outside.html?k=v"},
      {"sub dir/p.html", false, "game/sub dir", "https://game.zantrel.invalid/p.html"},
  };
  // The file name is encoded but the query is not: "a #b%c.html" becomes "a%20%23b%25c.html",
  // while "x=%41" stays as typed.
  for (const Case& c : cases) {
    auto page = ResolvePage(c.address, c.page_run);
    ASSERT_TRUE(page.ok()) << c.address << ": " << page.error().Text();
    const auto* local = std::get_if<LocalPage>(&*page);
    ASSERT_NE(local, nullptr) << c.address;
    // Appending an empty path would add a trailing separator, and the result would not compare
    // equal to the root.
    EXPECT_EQ(local->folder, c.folder.empty() ? root_ : root_ / c.folder) << c.address;
    EXPECT_EQ(PageUrl(*page), c.url) << c.address;
    EXPECT_EQ(PageOrigin(*page), "https://game.zantrel.invalid") << c.address;
  }
}

// The URL keeps its capitals and its :443, while the origin is normalised: lower-case host and no
// default port. Port 8080 is not the default for http, so it stays.
TEST_F(PageAddressTest, RemoteAddressesAreUsedUnchanged) {
  struct Case {
    const char* address;
    std::string origin;
  } cases[] = {
      {"https://Game.Example.COM:443/play/index.html?x=1", "https://game.example.com"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
  };
  for (const Case& c : cases) {
    // The kind of run matters only for local files, so both must give the same result here.
    for (const bool page_run : {true, false}) {
      auto page = ResolvePage(c.address, page_run);
      ASSERT_TRUE(page.ok()) << c.address;
      ASSERT_TRUE(std::holds_alternative<RemotePage>(*page)) << c.address;
      EXPECT_EQ(PageUrl(*page), c.address);
      EXPECT_EQ(PageOrigin(*page), c.origin);
    }
  }
}

// Both outside pages exist on disk, so they fail for their place and not for being missing. The
// missing ones show that the query is left out of the message.
TEST_F(PageAddressTest, PagesThatCannotBeServedAreSetUpErrors) {
  struct Case {
    const char* address;
    bool page_run;
    std::string error;
  } cases[] = {
      {"../outside.html", true, std::string(msg::kPageOutsideCwd)},
      // A sibling whose name starts like the current directory's is still outside it.
      {"../gamex/near.html", true, std::string(msg::kPageOutsideCwd)},
      // The option named is --hud in both kinds of run.
      {"missing.html?x=1", true, "--hud missing.html: No such file or directory"},
      {"missing.html", false, "--hud missing.html: No such file or directory"},
  };
  for (const Case& c : cases) {
    auto page = ResolvePage(c.address, c.page_run);
    ASSERT_FALSE(page.ok()) << c.address;
    EXPECT_EQ(page.error().message, c.error) << c.address;
  }
}

}  // namespace
}  // namespace zantrel_host

// Feeds and package records as the client reads them: what a real feed sends, and each way a
// member can be missing, mistyped or carry text that must never reach a path.
#include "platform/update/release.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/json_helpers.h"
#include "platform/signature/signature_record.h"
#include "base/base64.h"

namespace zupdate {
namespace {

using zb::Json;

// Well formed but made without signing anything, which is enough here because parsing a feed only
// decodes the record.
std::string Sig() {
  zsig::SignatureRecord record;
  record.key_id.fill(1);
  return zb::Base64Encode(zsig::SerializeSignatureRecord(record));
}

// A valid entry that tests then damage one member at a time. For "2.0.0-rc.1+b7" the file is
// "game-2.0.0-rc.1_b7.tar.xz", while the version member keeps its '+'.
Json Entry(std::string version) {
  std::string file = "game-" + version + ".tar.xz";
  std::replace(file.begin(), file.end(), '+', '_');  // '+' is not allowed in file names
  return Json{{"version", version},
              {"notes", "notes of " + version},
              {"full",
               {{"file", file},
                {"size", 1234},
                {"sha256", std::string(64, 'a')},
                {"sig", Sig()}}}};
}

// Unknown members are planted at all three levels: the feed, an entry and its "full" object. The
// entry that carries them is the one checked, so a parser that tripped over them or mixed them in
// would show.
TEST(UpdateFeed, ReadsEntriesAndIgnoresUnknownMembers) {
  Json feed = {{"releases", Json::array({Entry("1.0.0"), Entry("1.1.0")})}, {"extra", 1}};
  feed["releases"][1]["delta"] = Json::array();
  feed["releases"][1]["full"]["sha1"] = "ignored";
  feed["releases"][1]["full"]["sha256"] = std::string(64, 'B');
  auto releases = ParseFeed(feed.dump());
  ASSERT_TRUE(releases.ok()) << releases.error().message;
  ASSERT_EQ(releases->size(), 2u);
  const Release& r = (*releases)[1];
  EXPECT_EQ(r.version, "1.1.0");
  EXPECT_EQ(r.notes, "notes of 1.1.0");
  EXPECT_EQ(r.full.file, "game-1.1.0.tar.xz");
  EXPECT_EQ(r.full.size, 1234u);
  EXPECT_EQ(r.full.sha256, std::string(64, 'b'));  // kept in lower case
  EXPECT_EQ(r.full.sig, Sig());

  // An empty list is a success with no releases, unlike a missing "releases" member, which the
  // next test expects to fail.
  auto empty = ParseFeed(R"({"releases": []})");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

// Each case damages a valid feed and compares the whole message, so both the path and the reason
// are pinned. The entry cases damage the second entry, so a path that ignored the index or always
// said 0 would fail.
TEST(UpdateFeed, EachFaultNamesTheMember) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::string error;
  };
  // Several cases sit on a border between types: null notes are mistyped rather than missing, 10.0
  // stays a float through dump and parse, and -1 is an integer but not unsigned.
  const Case cases[] = {
      {"no releases", [](Json& f) { f.erase("releases"); }, "feed: feed.releases: missing"},
      {"releases not array", [](Json& f) { f["releases"] = Json::object(); },
       "feed: feed.releases: not an array"},
      {"entry not object", [](Json& f) { f["releases"][1] = "1.1.0"; },
       "feed: feed.releases[1]: not an object"},
      {"version missing", [](Json& f) { f["releases"][1].erase("version"); },
       "feed: feed.releases[1].version: missing"},
      {"version number", [](Json& f) { f["releases"][1]["version"] = 1; },
       "feed: feed.releases[1].version: not a string"},
      {"version path", [](Json& f) { f["releases"][1]["version"] = "../../1.0.0"; },
       "feed: feed.releases[1].version: not a version (SemVer 2.0, at most 64 characters)"},
      {"notes null", [](Json& f) { f["releases"][1]["notes"] = nullptr; },
       "feed: feed.releases[1].notes: not a string"},
      {"full missing", [](Json& f) { f["releases"][1].erase("full"); },
       "feed: feed.releases[1].full: missing"},
      {"full array", [](Json& f) { f["releases"][1]["full"] = Json::array(); },
       "feed: feed.releases[1].full: not an object"},
      {"file path", [](Json& f) { f["releases"][1]["full"]["file"] = "../x"; },
       "feed: feed.releases[1].full.file: not a package file name"},
      {"size negative", [](Json& f) { f["releases"][1]["full"]["size"] = -1; },
       "feed: feed.releases[1].full.size: not an unsigned integer"},
      {"size float", [](Json& f) { f["releases"][1]["full"]["size"] = 10.0; },
       "feed: feed.releases[1].full.size: not an unsigned integer"},
      {"size string", [](Json& f) { f["releases"][1]["full"]["size"] = "10"; },
       "feed: feed.releases[1].full.size: not an unsigned integer"},
      {"sha256 short", [](Json& f) { f["releases"][1]["full"]["sha256"] = "abc"; },
       "feed: feed.releases[1].full.sha256: not 64 hexadecimal digits"},
      {"sig not base64", [](Json& f) { f["releases"][1]["full"]["sig"] = "not base64!"; },
       "feed: feed.releases[1].full.sig: not the base64 of a signature record"},
      {"sig missing", [](Json& f) { f["releases"][1]["full"].erase("sig"); },
       "feed: feed.releases[1].full.sig: missing"},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so that one case's damage does not carry into the next.
    Json feed = {{"releases", Json::array({Entry("1.0.0"), Entry("1.1.0")})}};
    c.change(feed);
    auto releases = ParseFeed(feed.dump());
    // ASSERT rather than EXPECT, because error() is read next and is meaningful only for a failed
    // result.
    ASSERT_FALSE(releases.ok()) << c.name;
    EXPECT_EQ(releases.error().message, c.error) << c.name;
  }
  // The empty text, the open brace and the trailing "x" are not JSON; "[1]" and "null" are, but
  // are not objects. Just the prefix is compared, since these fail at two different checks.
  for (const char* text : {"", "{", "[1]", "null", "{\"releases\": [] } x"}) {
    auto releases = ParseFeed(text);
    ASSERT_FALSE(releases.ok()) << text;
    EXPECT_TRUE(releases.error().message.starts_with("feed: ")) << text;
  }
}

// The release comes from ParseFeed, so it is already in the form the parser produces, and writing
// and reading it back must give an equal value. Its version has both a pre-release part and build
// metadata.
TEST(UpdateRecord, RoundTripsAndFailsLikeTheFeed) {
  auto releases = ParseFeed(Json{{"releases", Json::array({Entry("2.0.0-rc.1+b7")})}}.dump());
  ASSERT_TRUE(releases.ok());
  const Release& release = releases->front();
  auto back = ParseRecord(RecordJson(release));
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, release);

  // Compared as JSON values rather than text, so member order and spacing do not matter.
  auto full = Json::parse(FullPackageJson(release.full));
  EXPECT_EQ(full, Entry("2.0.0-rc.1+b7")["full"]);

  // Text that is not UTF-8, set by code rather than read from a feed, is repaired, not thrown.
  Release odd = release;
  // 0xE9 opens a three-byte sequence in UTF-8, and here nothing follows it. The writer replaces it
  // with U+FFFD, the bytes EF BF BD, and the record can still be parsed.
  odd.notes = "caf\xe9";
  auto repaired = ParseRecord(RecordJson(odd));
  ASSERT_TRUE(repaired.ok()) << repaired.error().message;
  EXPECT_EQ(repaired->notes, "caf\xef\xbf\xbd");

  Json bad = Entry("1.0.0");
  // A record goes through the same checks as a feed entry; just the start of the path differs,
  // "record" instead of "feed.releases[i]".
  bad["full"]["file"] = "../../etc/x.tar.xz";
  auto record = ParseRecord(bad.dump());
  ASSERT_FALSE(record.ok());
  EXPECT_EQ(record.error().message, "feed: record.full.file: not a package file name");
}

TEST(UpdateFeed, NewestAboveTheInstalledVersion) {
  std::vector<Release> releases;
  // Out of order on purpose: the highest version is second, with lower ones before and after it,
  // so taking the first or last entry above the installed version would fail.
  for (const char* v : {"1.0.0", "1.2.0-rc.1", "1.1.0", "0.9.0", "1.2.0-beta"}) {
    // Selection reads nothing but the version, so the other members stay empty.
    releases.push_back(Release{v, "", {}});
  }
  struct Case {
    const char* installed;
    std::optional<std::string> newest;
  };
  // By SemVer precedence 1.2.0-alpha < 1.2.0-beta < 1.2.0-rc.1 < 1.2.0. An installed alpha is
  // therefore offered rc.1, and an installed 1.2.0 is offered nothing, as its own pre-releases
  // rank below it.
  const Case cases[] = {
      {"0.1.0", "1.2.0-rc.1"},
      {"1.2.0-alpha", "1.2.0-rc.1"},
      {"1.2.0-rc.1", std::nullopt},
      {"1.2.0-rc.1+other", std::nullopt},  // build metadata does not make a release newer
      {"1.2.0", std::nullopt},
  };
  for (const Case& c : cases) {
    auto newest = NewestAbove(releases, c.installed);
    EXPECT_EQ(newest ? std::optional(newest->version) : std::nullopt, c.newest) << c.installed;
  }
  EXPECT_FALSE(NewestAbove({}, "1.0.0").has_value());
}

}  // namespace
}  // namespace zupdate

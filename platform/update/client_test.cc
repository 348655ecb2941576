// The client against a loopback HTTPS server: a signed release is found, downloaded with its
// progress and kept with its record; each fault of the server or the feed gives its text and
// leaves nothing behind, inside packages/ or outside it.
#include "platform/update/client.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/update/feed_address.h"
#include "platform/update/messages.h"
#include "platform/update/testing/update_fixture.h"

namespace zupdate {
namespace {

namespace fs = std::filesystem;
using testing::Fault;
using testing::UpdateFixture;

// Binary mode and stream iterators keep every byte, which the package comparison needs. A file
// that can't be opened reads as an empty string, not as an error.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One second instead of thirty, so the trickle case ends quickly; the 1024 bytes/s limit keeps its
// default. Both numbers reappear in the text that case expects.
ClientOptions FastOptions() {
  ClientOptions options;
  options.low_speed_time = std::chrono::seconds(1);
  return options;
}

// Follows one release through Check, Download and a second client's ExistingDownload, comparing
// the whole Release at each stage.
TEST(UpdateClient, FindsDownloadsAndKeepsTheNewestSignedRelease) {
  UpdateFixture f;
  const Release older = f.AddRelease("0.9.0", 1000);
  const Release target = f.AddRelease("1.2.0", 3 * 1024 * 1024 + 17);
  const Release pre = f.AddRelease("1.2.0-rc.1", 1000);
  // The target stands neither first nor last, so picking by position fails the test. By SemVer
  // order 1.2.0-rc.1 ranks below 1.2.0.
  f.WriteFeed({older, target, pre});
  // Taken after the feed is written and before the client exists, so that a later difference can
  // come only from the client's run.
  const auto before = f.SnapshotOutsidePackages();

  Client client(f.installation(), f.server().address(), FastOptions());
  EXPECT_FALSE(client.ExistingDownload().has_value());
  auto found = client.Check();
  ASSERT_TRUE(found.ok()) << found.error().message;
  ASSERT_TRUE(found->has_value());
  // The first star opens the Result, the second the optional; the two asserts above make both
  // valid.
  EXPECT_EQ(**found, target);

  std::vector<int> pcts;
  auto done = client.Download(**found, [&](int pct) { pcts.push_back(pct); });
  ASSERT_TRUE(done.ok()) << done.error().message;
  ASSERT_GE(pcts.size(), 2u);
  EXPECT_EQ(pcts.front(), 0);
  EXPECT_EQ(pcts.back(), 100);
  // Strictly rising values show that progress is called on a change of the percentage, not for
  // each chunk of the 3 MiB.
  for (size_t i = 1; i < pcts.size(); ++i) EXPECT_GT(pcts[i], pcts[i - 1]);

  const std::string file = target.full.file;
  // The exact list also shows that the partial file is gone once the package has its name.
  EXPECT_EQ(f.PackageNames(), (std::vector<std::string>{file, file + ".json"}));
  EXPECT_EQ(ReadFile(f.packages() / file), ReadFile(f.served() / file));
  // The record must parse back to the same release, since it is what a later start has to go by.
  auto record = ParseRecord(ReadFile(f.packages() / (file + ".json")));
  ASSERT_TRUE(record.ok()) << record.error().message;
  EXPECT_EQ(*record, target);
  EXPECT_EQ(f.SnapshotOutsidePackages(), before);
  // One request for the feed, then one for the package: Download does not read the feed again.
  EXPECT_EQ(f.server().requests(),
            (std::vector<std::string>{"releases.stable.json", file}));

  // The next start finds it again, checked, without asking the server.
  Client next(f.installation(), f.server().address(), FastOptions());
  // This client shares nothing in memory with the first one, so what it finds comes from the
  // packages folder.
  auto existing = next.ExistingDownload();
  ASSERT_TRUE(existing.has_value());
  EXPECT_EQ(*existing, target);
  EXPECT_EQ(f.server().requests().size(), 2u);
}

TEST(UpdateClient, NothingNewerMeansNone) {
  UpdateFixture f("1.2.0");
  // With 1.2.0 installed, the same version, its pre-release and 1.1.9 all fail the test of being
  // above it; equal does not count as newer.
  f.WriteFeed({f.AddRelease("1.2.0", 10), f.AddRelease("1.2.0-rc.1", 10),
               f.AddRelease("1.1.9", 10)});
  Client client(f.installation(), f.server().address(), FastOptions());
  auto found = client.Check();
  ASSERT_TRUE(found.ok()) << found.error().message;
  EXPECT_FALSE(found->has_value());

  // An empty list is a valid feed and gives none, not an error.
  f.WriteFeedText(R"({"releases": []})");
  found = client.Check();
  ASSERT_TRUE(found.ok()) << found.error().message;
  EXPECT_FALSE(found->has_value());
}

// What a fault does to the feed or the package, and the text the client gives for it;
// `contains` marks a text of libcurl's, of which only the telling part is fixed.
struct FaultCase {
  // Printed with failed expectations, because all the cases of a table run in one loop.
  const char* name;
  // May change the server, the served files or the releases. FeedFaults has already written the
  // feed when this runs, so a case there that changes a release writes it again; PackageFaults
  // writes it afterwards.
  std::function<void(UpdateFixture&, std::vector<Release>&)> arrange;
  // Called after `arrange` with the first release as it then stands, since the text can hold the
  // server's address and the package's file name.
  std::function<std::string(const UpdateFixture&, const Release&)> error;
  bool contains = false;
};

// The address is a prefix and gets no separator here, just as the client is given it.
std::string FeedUrl(const UpdateFixture& f) {
  return f.server().address() + "releases.stable.json";
}
std::string PackageUrl(const UpdateFixture& f, const Release& r) {
  return f.server().address() + r.full.file;
}

TEST(UpdateClient, FeedFaults) {
  const FaultCase cases[] = {
      {"404", [](UpdateFixture& f, auto&) { f.server().SetFault("releases.stable.json", Fault::kNotFound); },
       [](const UpdateFixture& f, const Release&) { return "feed: " + FeedUrl(f) + ": HTTP status 404"; }},
      {"no feed file", [](UpdateFixture& f, auto&) { fs::remove(f.served() / "releases.stable.json"); },
       [](const UpdateFixture& f, const Release&) { return "feed: " + FeedUrl(f) + ": HTTP status 404"; }},
      {"redirect to http",
       [](UpdateFixture& f, auto&) { f.server().SetFault("releases.stable.json", Fault::kRedirectHttp); },
       [](const UpdateFixture& f, const Release&) {
         // The refusal comes from libcurl's list of redirect protocols, which holds https alone.
         // The URL in the text is still the one first asked for, not the redirect's target.
         return "feed: " + FeedUrl(f) + ": Protocol \"http\" not supported";
       },
       true},
      {"over 1 MiB",
       [](UpdateFixture& f, auto&) {
         // The padding alone is 1048576 bytes; the 27 bytes of JSON around it push the feed over
         // the limit. It is otherwise well-formed, so size is the one reason to refuse it.
         f.WriteFeedText(R"({"releases": [], "pad": ")" + std::string(1 << 20, 'x') + "\"}");
       },
       [](const UpdateFixture& f, const Release&) {
         return "feed: " + FeedUrl(f) + ": more than 1048576 bytes";
       }},
      {"over 1 MiB without a length",
       [](UpdateFixture& f, auto&) {
         f.WriteFeedText(R"({"releases": [], "pad": ")" + std::string(1 << 20, 'x') + "\"}");
         // With no announced length to compare with the limit, the count kept in OnBody has to
         // stop the transfer. The text is the same on both ways.
         f.server().SetFault("releases.stable.json", Fault::kNoLength);
       },
       [](const UpdateFixture& f, const Release&) {
         return "feed: " + FeedUrl(f) + ": more than 1048576 bytes";
       }},
      {"cut", [](UpdateFixture& f, auto&) { f.server().SetFault("releases.stable.json", Fault::kCut); },
       [](const UpdateFixture& f, const Release&) {
         // Ends before the number of missing bytes, which depends on the length of the feed the
         // fixture writes.
         return "feed: " + FeedUrl(f) + ": transfer closed with ";
       },
       true},
      {"file ../x",
       [](UpdateFixture& f, std::vector<Release>& rs) {
         // The loop has already written a good feed, so the changed release must be written over
         // it.
         rs[0].full.file = "../x";
         f.WriteFeed(rs);
       },
       [](const UpdateFixture&, const Release&) {
         // No URL here: the transfer went well and the parser refuses the content, naming the
         // field by its path and the release by its index, 0.
         return std::string("feed: feed.releases[0].full.file: not a package file name");
       }},
      {"version ../../1.0.0",
       [](UpdateFixture& f, std::vector<Release>& rs) {
         rs[0].version = "../../1.0.0";
         f.WriteFeed(rs);
       },
       [](const UpdateFixture&, const Release&) {
         return std::string(
             "feed: feed.releases[0].version: not a version (SemVer 2.0, at most 64 characters)");
       }},
      {"not JSON", [](UpdateFixture& f, auto&) { f.WriteFeedText("<html>"); },
       [](const UpdateFixture&, const Release&) { return std::string("feed: not JSON"); }},
  };
  for (const FaultCase& c : cases) {
    // A new fixture for each case, so that no fault or file carries over to the next.
    UpdateFixture f;
    std::vector<Release> releases = {f.AddRelease("1.1.0", 5000)};
    f.WriteFeed(releases);
    // Runs after the good feed is in place, because some cases remove it or replace its text.
    c.arrange(f, releases);
    const auto before = f.SnapshotOutsidePackages();
    Client client(f.installation(), f.server().address(), FastOptions());
    auto found = client.Check();
    // An assert, since the lines below read the error, which a success does not have. It ends the
    // whole test, so later cases do not run.
    ASSERT_FALSE(found.ok()) << c.name;
    const std::string expected = c.error(f, releases[0]);
    if (c.contains) {
      EXPECT_NE(found.error().message.find(expected), std::string::npos)
          << c.name << ": " << found.error().message;
    } else {
      EXPECT_EQ(found.error().message, expected) << c.name;
    }
    // A failed check must not create anything in packages/ either.
    EXPECT_TRUE(f.PackageNames().empty()) << c.name;
    EXPECT_EQ(f.SnapshotOutsidePackages(), before) << c.name;
  }
}

TEST(UpdateClient, PackageFaults) {
  // Builds the expected text of a fault during the transfer, which names the package and then its
  // URL. The returned lambda holds its own copy of `tail`, as it is called long after this one has
  // returned.
  auto text = [](std::string tail) {
    return [tail](const UpdateFixture& f, const Release& r) {
      return "package " + r.full.file + ": " + PackageUrl(f, r) + ": " + tail;
    };
  };
  // The same for a fault found in a package that arrived in full: its text has no URL.
  auto plain = [](std::string tail) {
    return [tail](const UpdateFixture&, const Release& r) {
      return "package " + r.full.file + ": " + tail;
    };
  };
  // A key the trust table does not hold. It is declared before the table because one case captures
  // it by reference.
  const zsig::PrivateKey other_key = zsig::GenerateKeyPair()->private_key;
  const FaultCase cases[] = {
      {"slow trickle",
       [](UpdateFixture& f, auto& rs) { f.server().SetFault(rs[0].full.file, Fault::kTrickle); },
       text("Operation too slow. Less than 1024 bytes/sec transferred the last 1 seconds"), true},
      {"cut connection",
       [](UpdateFixture& f, auto& rs) { f.server().SetFault(rs[0].full.file, Fault::kCut); },
       text("transfer closed with 2500 bytes remaining to read"), true},
      {"404", [](UpdateFixture& f, auto& rs) { f.server().SetFault(rs[0].full.file, Fault::kNotFound); },
       text("HTTP status 404")},
      {"redirect to http",
       [](UpdateFixture& f, auto& rs) { f.server().SetFault(rs[0].full.file, Fault::kRedirectHttp); },
       text("Protocol \"http\" not supported"), true},
      {"smaller than the feed says",
       [](UpdateFixture& f, std::vector<Release>& rs) {
         // The feed now says 5010 bytes while the server sends 5000. Signing again makes the size
         // the one thing wrong, and without an announced length the shortfall shows only when the
         // finished file is checked.
         rs[0].full.size += 10;
         UpdateFixture::Sign(rs[0], testing::TestUpdateKey());
         f.server().SetFault(rs[0].full.file, Fault::kNoLength);
       },
       plain("size 5000 instead of 5010")},
      {"larger than the feed says",
       [](UpdateFixture& f, std::vector<Release>& rs) {
         // The release says 4990 bytes and the server announces 5000. The size in the feed is the
         // limit of the transfer, so it fails there and not in the later check.
         rs[0].full.size -= 10;
         UpdateFixture::Sign(rs[0], testing::TestUpdateKey());
       },
       text("more than 4990 bytes")},
      {"larger, without a length",
       [](UpdateFixture& f, std::vector<Release>& rs) {
         rs[0].full.size -= 10;
         UpdateFixture::Sign(rs[0], testing::TestUpdateKey());
         // The same ten bytes too many, but now noticed while the body arrives, by OnBody's
         // running count.
         f.server().SetFault(rs[0].full.file, Fault::kNoLength);
       },
       text("more than 4990 bytes")},
      {"wrong hash",
       [](UpdateFixture&, std::vector<Release>& rs) {
         // Swaps one digit for another that surely differs: '0' becomes '1', anything else becomes
         // '0'. The hash stays well-formed, so the feed still parses.
         rs[0].full.sha256[10] = rs[0].full.sha256[10] == '0' ? '1' : '0';
         UpdateFixture::Sign(rs[0], testing::TestUpdateKey());
       },
       plain("SHA-256 does not match")},
      {"wrong signature",
       [](UpdateFixture&, std::vector<Release>& rs) {
         // The key is the right one, but the signature is made with "beta" while the client reads
         // the stable feed, so it must not count.
         UpdateFixture::Sign(rs[0], testing::TestUpdateKey(), "zantrel", "beta");
       },
       plain("signature not valid")},
      {"signed by another key",
       [&other_key](UpdateFixture&, std::vector<Release>& rs) {
         UpdateFixture::Sign(rs[0], other_key);
       },
       plain("signature not valid")},
      {"altered on the server, feed hash to match",
       [](UpdateFixture& f, std::vector<Release>& rs) {
         // Size 5001 and the new hash both fit the served bytes, which leaves the signature as the
         // one check that can refuse them.
         const Release unsigned_copy = f.AddRelease("1.1.0", 5001);  // same file name, new bytes
         rs[0].full.size = unsigned_copy.full.size;
         rs[0].full.sha256 = unsigned_copy.full.sha256;  // the old signature stays
       },
       plain("signature not valid")},
  };
  for (const FaultCase& c : cases) {
    UpdateFixture f;
    std::vector<Release> releases = {f.AddRelease("1.1.0", 5000)};
    // Before WriteFeed, the reverse of FeedFaults: here the changed release itself has to reach
    // the client through the feed.
    c.arrange(f, releases);
    f.WriteFeed(releases);
    const auto before = f.SnapshotOutsidePackages();
    Client client(f.installation(), f.server().address(), FastOptions());
    auto found = client.Check();
    // Check must succeed even for a wrong hash or signature; those are judged in Download, once
    // the package is there.
    ASSERT_TRUE(found.ok()) << c.name << ": " << found.error().message;
    ASSERT_TRUE(found->has_value()) << c.name;
    auto done = client.Download(**found, [](int) {});
    ASSERT_FALSE(done.ok()) << c.name;
    const std::string expected = c.error(f, releases[0]);
    if (c.contains) {
      EXPECT_NE(done.error().message.find(expected), std::string::npos)
          << c.name << ": " << done.error().message;
    } else {
      EXPECT_EQ(done.error().message, expected) << c.name;
    }
    // Covers the partial file too: the cut case has received 2500 of its 5000 bytes by the time it
    // fails.
    EXPECT_TRUE(f.PackageNames().empty()) << c.name;
    EXPECT_EQ(f.SnapshotOutsidePackages(), before) << c.name;
  }
}

// Only a transfer needs libcurl: linking the client must not load it (and its thirty-odd
// libraries) into every run of the host.
TEST(UpdateClient, LibcurlIsLoadedByTheFirstTransferOnly) {
  // RTLD_NOLOAD gives a handle only if the library is already in the process, so asking does not
  // load it. The handle still counts as a reference, which dlclose gives back.
  const auto curl_loaded = [] {
    void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) ::dlclose(handle);
    return handle != nullptr;
  };
  UpdateFixture f;
  const Release release = f.AddRelease("1.1.0", 100);
  f.WriteFeed({release});
  Client client(f.installation(), f.server().address(), FastOptions());
  EXPECT_FALSE(client.ExistingDownload().has_value());
  // Holds only if no transfer has run earlier in this process, because LoadCurl keeps its table in
  // a static.
  EXPECT_FALSE(curl_loaded());
  auto found = client.Check();
  ASSERT_TRUE(found.ok()) << found.error().message;
  EXPECT_TRUE(found->has_value());
  EXPECT_TRUE(curl_loaded());
}

TEST(UpdateClient, TrustsOnlyTheTableItIsBuiltWith) {
  UpdateFixture f;
  const Release release = f.AddRelease("1.1.0", 100);
  f.WriteFeed({release});

  // The server's authority unknown: the feed is refused before anything is read.
  const zsig::TrustTable no_authority{zsig::BuiltInTrust().keys, {}, false};
  // The options hold a plain pointer to the table, so each table here is a local that outlives the
  // clients using it.
  ClientOptions options = FastOptions();
  options.trust = &no_authority;
  auto found = Client(f.installation(), f.server().address(), options).Check();
  ASSERT_FALSE(found.ok());
  // Compares the beginning only; the rest of the wording is libcurl's.
  EXPECT_TRUE(found.error().message.starts_with("feed: " + FeedUrl(f) + ": SSL certificate"))
      << found.error().message;

  // A shipped build: the system's authorities, which do not know the test authority, and then
  // the same with the test authority as the build's extra one.
  const zsig::TrustTable system_only{zsig::BuiltInTrust().keys, {}, true};
  options.trust = &system_only;
  found = Client(f.installation(), f.server().address(), options).Check();
  ASSERT_FALSE(found.ok());
  EXPECT_TRUE(found.error().message.starts_with("feed: " + FeedUrl(f) + ": SSL certificate"))
      << found.error().message;
  const zsig::TrustTable system_and_extra{zsig::BuiltInTrust().keys,
                                          zsig::BuiltInTrust().update_ca_pem, true};
  options.trust = &system_and_extra;
  found = Client(f.installation(), f.server().address(), options).Check();
  ASSERT_TRUE(found.ok()) << found.error().message;
  EXPECT_TRUE(found->has_value());

  // A build without update keys reaches the feed but refuses every package.
  const zsig::TrustTable no_keys{{}, zsig::BuiltInTrust().update_ca_pem, false};
  options.trust = &no_keys;
  // Kept in a variable, unlike the clients above, because Download has to follow Check on it.
  Client client(f.installation(), f.server().address(), options);
  found = client.Check();
  // Needs no key, as Check does not verify signatures; the refusal comes from Download.
  ASSERT_TRUE(found.ok()) << found.error().message;
  auto done = client.Download(**found, [](int) {});
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().message, "package zantrel-1.1.0.tar.xz: signature not valid");
  EXPECT_TRUE(f.PackageNames().empty());
}

// Fills packages/ with one example of each state a folder can be in, then compares the exact list
// of what is left.
TEST(UpdateClient, StartTidiesThePackagesFolder) {
  UpdateFixture f;
  // Kept although it is old: a package is deleted for failing its check or lacking its record, not
  // for its version.
  const Release older = f.AddRelease("0.9.0", 300);
  const Release good = f.AddRelease("1.1.0", 300);
  const Release newest = f.AddRelease("1.3.0", 300);
  const Release altered = f.AddRelease("1.4.0", 300);
  const Release orphan = f.AddRelease("1.5.0", 300);
  const Release no_package = f.AddRelease("1.6.0", 300);
  const Release misnamed = f.AddRelease("1.7.0", 300);
  // Puts a release's package, its record or both into packages/ without the client, so that
  // incomplete pairs can be made.
  auto place = [&](const Release& r, bool package, bool record) {
    if (package) fs::copy_file(f.served() / r.full.file, f.packages() / r.full.file);
    if (record) std::ofstream(f.packages() / RecordName(r.full.file)) << RecordJson(r);
  };
  place(older, true, true);
  place(good, true, true);
  place(newest, true, true);
  place(altered, true, true);
  {
    // Opened for reading and writing, since opening for writing alone would empty the file. One
    // byte is overwritten at offset 100 of 300, so the size still fits and the content check has
    // to notice. The block closes the file before the client reads it.
    std::fstream file(f.packages() / altered.full.file, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(100);
    file.put('!');
  }
  place(orphan, true, false);
  place(no_package, false, true);
  place(misnamed, true, false);
  // The record lies beside the 1.7.0 package but names another file. Such a pair does not belong
  // together, and both parts must go.
  Release other_name = misnamed;
  other_name.full.file = "elsewhere.tar.xz";
  std::ofstream(f.packages() / RecordName(misnamed.full.file)) << RecordJson(other_name);
  // What PartialName gives for zantrel-2.0.0.tar.xz.
  std::ofstream(f.packages() / "zantrel-2.0.0.tar.partial") << "half";
  // What the same rule gives for that package's record, zantrel-2.0.0.tar.xz.json.
  std::ofstream(f.packages() / "zantrel-2.0.0.tar.xz.partial") << "{";
  // A record that cannot be parsed takes its package with it.
  std::ofstream(f.packages() / "broken.tar.xz.json") << "{";
  std::ofstream(f.packages() / "broken.tar.xz") << "x";
  // Neither this file nor the folder below may be touched: one has no package's name, the other
  // has one but is a directory.
  std::ofstream(f.packages() / "notes.txt") << "not ours";
  fs::create_directory(f.packages() / "folder.tar.xz");

  Client client(f.installation(), f.server().address(), FastOptions());
  auto existing = client.ExistingDownload();
  ASSERT_TRUE(existing.has_value());
  // 1.4.0 is higher but was altered, so the choice falls to 1.3.0, the highest version that
  // passes.
  EXPECT_EQ(*existing, newest);
  EXPECT_EQ(f.PackageNames(),
            (std::vector<std::string>{"folder.tar.xz", "notes.txt", older.full.file,
                                      older.full.file + ".json", good.full.file,
                                      good.full.file + ".json", newest.full.file,
                                      newest.full.file + ".json"}));
  // Tidying and choosing work from the disk alone.
  EXPECT_TRUE(f.server().requests().empty());
}

// The server as a program, as tests that drive the host from outside run it: its first line is
// the address, each request a line, and it ends when its input closes.
TEST(UpdateClient, ServerProgramServesAFolder) {
  UpdateFixture f;
  f.WriteFeed({f.AddRelease("1.1.0", 100)});
  int to_child[2], from_child[2];
  // Close-on-exec matters: the copies dup2 makes as 0 and 1 survive the exec, the originals do
  // not. If the server kept its own write end of `to_child`, it would never see its input close.
  ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  // The child becomes the server, told to answer 404 for the package. If the exec fails it exits
  // with 127, and the parent then reads no first line.
  if (pid == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    ::execl(ZANTREL_UPDATE_SERVER_EXE, ZANTREL_UPDATE_SERVER_EXE, f.served().c_str(),
            "zantrel-1.1.0.tar.xz=404", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  // The stream takes over the descriptor, so the fclose below closes it as well.
  FILE* out = ::fdopen(from_child[0], "r");
  char line[256] = {};
  // Also waits for the server, as the read blocks until the address line arrives or the child
  // ends.
  ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
  // Drops the line's newline, which would otherwise end up inside the URLs.
  const std::string address = std::string(line).substr(0, std::strlen(line) - 1);
  EXPECT_TRUE(address.starts_with("https://127.0.0.1:")) << address;

  Client client(f.installation(), address, FastOptions());
  auto found = client.Check();
  ASSERT_TRUE(found.ok()) << found.error().message;
  auto done = client.Download(**found, [](int) {});
  ASSERT_FALSE(done.ok());
  EXPECT_TRUE(done.error().message.ends_with(": HTTP status 404")) << done.error().message;

  ::close(to_child[1]);
  // Reads to the end of the output, which comes only when the server exits. Its input must
  // therefore be closed first, or this loop would wait for ever.
  std::string rest;
  while (std::fgets(line, sizeof line, out) != nullptr) rest += line;
  std::fclose(out);
  int status = 0;
  // Collects the child, so that no zombie stays behind and its exit status can be checked.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The address line was read before, so just the two requests remain, in the order they were
  // made.
  EXPECT_EQ(rest, "GET releases.stable.json\nGET zantrel-1.1.0.tar.xz\n");
}

TEST(UpdateClient, NamesAndFeedAddress) {
  EXPECT_EQ(PartialName("zantrel-1.1.0.tar.xz"), "zantrel-1.1.0.tar.partial");
  EXPECT_EQ(RecordName("zantrel-1.1.0.tar.xz"), "zantrel-1.1.0.tar.xz.json");

  struct Case {
    const char* value;  // null: unset
    std::string address;
  };
  // Unset, empty and invalid UTF-8 (the byte 0xff occurs in no UTF-8 text) all fall back to the
  // build's address. The last two rows come back unchanged, with no slash added after "prefix-".
  const Case cases[] = {
      {nullptr, ZANTREL_UPDATE_FEED},
      {"", ZANTREL_UPDATE_FEED},
      {"\xff\xfe", ZANTREL_UPDATE_FEED},
      {"https://127.0.0.1:1/feeds/", "https://127.0.0.1:1/feeds/"},
      {"https://x.example/prefix-", "https://x.example/prefix-"},  // a prefix as given
  };
  for (const Case& c : cases) {
    // The environment belongs to the whole process, so each case sets or clears the variable
    // itself, and it is cleared after the loop for the tests that follow.
    if (c.value == nullptr) {
      ::unsetenv("ZANTREL_UPDATE_URL");
    } else {
      ::setenv("ZANTREL_UPDATE_URL", c.value, 1);
    }
    EXPECT_EQ(FeedAddress(), c.address) << (c.value ? c.value : "(unset)");
  }
  ::unsetenv("ZANTREL_UPDATE_URL");
}

}  // namespace
}  // namespace zupdate

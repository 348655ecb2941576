// zantrel-updater (the test-key build) on temporary installations: what it applies, what it
// refuses, and what stays current and gets started in each case.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/update/updater/testing/updater_fixture.h"

namespace zupdater {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using kit::PackageEntry;
using kit::UpdaterFixture;

// A missing file gives an empty string and no error, so the cases below that edit a record need
// AddPackage to have written it first.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a version folder must hold: the package's entries, sorted, links without permissions.
std::vector<PackageEntry> Normalised(std::vector<PackageEntry> entries) {
  // The order of entries in a package is free, but comparing vectors is not, so both sides pass
  // through this sort.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path < b.path; });
  for (auto& e : entries) {
    if (e.kind == PackageEntry::Kind::kSymlink) e.perm = 0;
  }
  return entries;
}
// Normalises the folder on disk the same way, so comparing it with a package's entries catches
// extra files as well as missing or changed ones.
std::vector<PackageEntry> Installed(const fs::path& folder) {
  return Normalised(kit::EntriesOf(folder));
}

// The whole successful path, with each lasting effect checked: the switch, the new folder, the
// kept previous version, the removed package and record, and the start.
TEST(UpdaterTest, AppliesASignedPackageAndRestartsTheNewVersion) {
  UpdaterFixture fx;
  const auto entries = UpdaterFixture::ReleaseEntries("1.1.0");
  const fs::path package = fx.AddPackage("1.1.0", entries);
  const auto run = fx.Run(package, /*restart=*/true);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(fx.Current(), "1.1.0");
  EXPECT_EQ(Installed(fx.root() / "1.1.0"), Normalised(entries));
  EXPECT_EQ(fx.RootNames(), (std::vector<std::string>{"1.0.0", "1.1.0"})) << "1.0.0 is kept";
  EXPECT_FALSE(fs::exists(package));
  EXPECT_FALSE(fs::exists(package.string() + ".json"));
  // The new version started with no arguments (the stub writes its folder, then its arguments).
  EXPECT_THAT(fx.StubStarts(), ::testing::ElementsAre("1.1.0:"));
  // One line per step.
  for (int step = 1; step <= 10; ++step) {
    // The space after the number matters: without it, the line of step 10 would also satisfy the
    // search for step 1.
    EXPECT_THAT(run.err, HasSubstr("[updater] " + std::to_string(step) + " ")) << run.err;
  }
  EXPECT_THAT(run.err, Not(HasSubstr("failed")));
}

TEST(UpdaterTest, WithoutRestartNothingIsStarted) {
  UpdaterFixture fx;
  const auto run = fx.Run(fx.AddPackage("1.1.0", UpdaterFixture::ReleaseEntries("1.1.0")), false);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(fx.Current(), "1.1.0");
  // A stub started by mistake needs a moment to write its record; without the pause this check
  // could pass before the record appears.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(fx.StubStarts(1, std::chrono::milliseconds(0)).empty());
}

// Every refusal ends the same way: 1.0.0 stays current and whole, nothing of the new version or
// its staging stays, the package stays for the next exit, and with --restart 1.0.0 starts.
void ExpectRefused(UpdaterFixture& fx, const fs::path& package, const kit::UpdaterRun& run,
                   const std::string& reason) {
  // Code 1 means the update was not applied; a bad command line ends with 2 in main, so a mistake
  // in the test's own call would not pass for a refusal.
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_THAT(run.err, HasSubstr(reason));
  EXPECT_THAT(run.err, HasSubstr("[updater] 1.0.0 stays current"));
  EXPECT_EQ(fx.Current(), "1.0.0");
  EXPECT_EQ(Installed(fx.root() / "1.0.0"), Normalised(UpdaterFixture::ReleaseEntries("1.0.0")));
  // The exact list rules out a leftover staging folder and a half-installed 1.1.0 in one check.
  EXPECT_EQ(fx.RootNames(), std::vector<std::string>{"1.0.0"});
  EXPECT_TRUE(fs::exists(package));
  // This needs a run with restart set. Without it no version would be started and the list would
  // be empty.
  EXPECT_THAT(fx.StubStarts(), ::testing::ElementsAre("1.0.0:"));
}

// Each case starts from a correctly signed package and spoils one thing, so the expected reason
// shows which check caught it.
TEST(UpdaterTest, PackagesThatAreNotWhatTheUpdateKeySignedAreNotApplied) {
  struct Case {
    const char* name;
    // Changes the signed package or its record.
    std::function<void(UpdaterFixture&, const fs::path& package)> spoil;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"unsigned",
       [](UpdaterFixture&, const fs::path& package) {
         // A well-formed signature record of no key: "ZSG1" and zeros.
         std::string record = ReadFile(package.string() + ".json");
         // Finds the value by its quotes: `"sig"` is 5 characters, so the search from at + 5 meets
         // the opening quote of the value. start is the character after that quote, end the
         // closing quote.
         const auto at = record.find("\"sig\"");
         const auto start = record.find('"', at + 5) + 1;
         const auto end = record.find('"', start);
         record.replace(start, end - start, "WlNHMQ" + std::string(96, 'A') + "==");
         std::ofstream(package.string() + ".json") << record;
       },
       "signature not valid"},
      {"one byte changed",
       [](UpdaterFixture&, const fs::path& package) {
         std::string bytes = ReadFile(package);
         // Flipping one bit in the middle keeps the file's length and leaves the signed record
         // intact, so only the hash of the content can differ.
         bytes[bytes.size() / 2] ^= 0x01;
         std::ofstream(package, std::ios::binary) << bytes;
       },
       "SHA-256 does not match"},
      {"record changed after signing",
       [](UpdaterFixture&, const fs::path& package) {
         std::string record = ReadFile(package.string() + ".json");
         // The search text includes its quotes, 7 characters in all, so it cannot match the
         // version inside a longer string such as a file name. The replacement is just as long and
         // the record stays well-formed; only its signature no longer fits.
         record.replace(record.find("\"1.1.0\""), 7, "\"1.1.1\"");
         std::ofstream(package.string() + ".json") << record;
       },
       "signature not valid"},
      {"record of another file",
       [](UpdaterFixture&, const fs::path& package) {
         // Package and record are copied unchanged under a new name. The hash and the signature
         // still fit, which leaves the file name in the record as the only mismatch.
         fs::copy_file(package, package.parent_path() / "other.tar.xz");
         fs::copy_file(package.string() + ".json",
                       (package.parent_path() / "other.tar.xz").string() + ".json");
       },
       "the record names another file"},
      {"no record",
       [](UpdaterFixture&, const fs::path& package) { fs::remove(package.string() + ".json"); },
       "cannot read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new installation for each case: a start recorded or a package left by one case would spoil
    // the checks of the next.
    UpdaterFixture fx;
    fs::path package = fx.AddPackage("1.1.0", UpdaterFixture::ReleaseEntries("1.1.0"));
    c.spoil(fx, package);
    // The spoil function cannot change the path it is given, so this case is pointed at its copy
    // here.
    if (std::string(c.name) == "record of another file") package = package.parent_path() / "other.tar.xz";
    ExpectRefused(fx, package, fx.Run(package, true), c.reason);
  }
}

TEST(UpdaterTest, APackageSignedByAnotherKeyIsNotApplied) {
  UpdaterFixture fx;
  // A key pair of the signing tool's own making, trusted by nobody.
  const std::string prefix = (fx.base() / "other").string();
  // The next lines rely on the tool writing its private key to the prefix plus `.key`. If keygen
  // fails there is nothing to sign with, so the test stops here.
  ASSERT_EQ(std::system((std::string(ZANTREL_SIGN_EXE) + " keygen " + prefix + " >/dev/null").c_str()),
            0);
  const std::string key = prefix + ".key";
  // Here record, hash and file name agree with each other and the signature is properly made; the
  // key is the only thing wrong.
  const fs::path package = fx.AddPackage("1.1.0", UpdaterFixture::ReleaseEntries("1.1.0"), key);
  ExpectRefused(fx, package, fx.Run(package, true), "signature not valid");
}

TEST(UpdaterTest, HostileEntriesRefuseThePackage) {
  struct Case {
    const char* name;
    std::vector<PackageEntry> extra;
    const char* reason;
  };
  UpdaterFixture probe;  // only for a folder outside the roots of the cases
  const fs::path outside = probe.base() / "outside";
  fs::create_directories(outside);
  // The hard link case names a file inside the package itself: hard links are refused wherever
  // they point, not just when they lead out.
  const std::vector<Case> cases = {
      {"dot-dot", {kit::File("../x", "escape")}, "Path contains '..'"},
      {"absolute", {kit::File((outside / "abs").string(), "escape")}, "absolute"},
      {"link out, then a file through it",
       {kit::Symlink("out", outside.string()), kit::File("out/x", "escape")},
       "symlink"},
      {"hard link", {{PackageEntry::Kind::kHardLink, "again", kit::kExe, 0755}}, "hard link"},
      {"fifo", {{PackageEntry::Kind::kFifo, "pipe", {}, 0644}}, "not a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdaterFixture fx;
    auto entries = UpdaterFixture::ReleaseEntries("1.1.0");
    // The hostile entries go last, so extraction has already written a whole release when it meets
    // them. The refusal must therefore also clean up, which ExpectRefused checks through the
    // root's listing.
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    const fs::path package = fx.AddPackage("1.1.0", entries);
    ExpectRefused(fx, package, fx.Run(package, true), c.reason);
    // Staging folders lie directly in the root, so `../x` would come out as `x` in the root. The
    // next line looks one level higher, beside the root.
    EXPECT_FALSE(fs::exists(fx.root() / "x"));
    EXPECT_FALSE(fs::exists(fx.base() / "x"));
    // An empty folder settles both the absolute path and the file written through the link, as
    // each would have created something here.
    EXPECT_TRUE(fs::is_empty(outside));
  }
}

// The same rule as in the extraction test, seen on an installed version: the package is accepted,
// 04755 arrives as 0755 and 02711 as 0711.
TEST(UpdaterTest, SetIdBitsAreDroppedNotInstalled) {
  UpdaterFixture fx;
  auto entries = UpdaterFixture::ReleaseEntries("1.1.0");
  entries.push_back(kit::File("helper", "#!/bin/sh\n", 04755));
  entries.push_back(kit::File("group-helper", "#!/bin/sh\n", 02711));
  const auto run = fx.Run(fx.AddPackage("1.1.0", entries), false);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  struct stat st {};
  ASSERT_EQ(::stat((fx.root() / "1.1.0/helper").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((fx.root() / "1.1.0/group-helper").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0711u);
}

TEST(UpdaterTest, ANewVersionThatFailsItsHealthCheckIsRemoved) {
  struct Case {
    const char* name;
    std::vector<PackageEntry> entries;
    const char* reason;
  };
  auto not_executable = UpdaterFixture::ReleaseEntries("1.1.0");
  // This relies on ReleaseEntries listing the executable first. If that order changes, another
  // file loses its bits and the case no longer tests a version that cannot run.
  not_executable[0].perm = 0644;
  const std::vector<Case> cases = {
      {"hook exits 1", UpdaterFixture::ReleaseEntries("1.1.0", "fail"), "ended with 1"},
      {"executable cannot run", not_executable, "cannot start"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdaterFixture fx;
    const fs::path package = fx.AddPackage("1.1.0", c.entries);
    const auto run = fx.Run(package, true);
    ExpectRefused(fx, package, run, c.reason);
    // Step 7 comes before the switch in step 8, so current never named the new version. Its folder
    // was already in place after step 6 and has to be taken away again.
    EXPECT_THAT(run.err, HasSubstr("[updater] 7 failed"));
  }
}

TEST(UpdaterTest, ANewVersionThatCannotBeStartedIsRolledBack) {
  UpdaterFixture fx;
  // The stub answers the hook, then takes its own execute bits away: the start after the switch
  // fails with EACCES.
  const fs::path package = fx.AddPackage("1.1.0", UpdaterFixture::ReleaseEntries("1.1.0", "drop-exec"));
  // restart must be true: the failure under test is the start in step 10, after the hook has
  // passed and current has been switched.
  const auto run = fx.Run(package, true);
  // ExpectRefused does not fit here, as it looks for `1.0.0 stays current`. In this run current
  // moves to 1.1.0 and then back, and the log must show both.
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_THAT(run.err, HasSubstr("[updater] 8 current -> 1.1.0"));
  EXPECT_THAT(run.err, HasSubstr("[updater] 10 failed: cannot start"));
  EXPECT_THAT(run.err, HasSubstr("[updater] 10 current back to 1.0.0"));
  EXPECT_EQ(fx.Current(), "1.0.0");
  // Only the old version has a start on record: the exec of 1.1.0 failed before any of its code
  // ran, and 1.0.0 was started in its place.
  EXPECT_THAT(fx.StubStarts(), ::testing::ElementsAre("1.0.0:"));
  EXPECT_EQ(Installed(fx.root() / "1.0.0"), Normalised(UpdaterFixture::ReleaseEntries("1.0.0")));
}

TEST(UpdaterTest, LeftoversOfEarlierRunsAreReplaced) {
  UpdaterFixture fx;
  // One staging folder is for the version about to be applied and one for another version. Both
  // must go, which makes the 2 in the message of step 3.
  fx.InstallFolder(".staging-1.1.0", {kit::File("half", "written")});
  fx.InstallFolder(".staging-0.9.9", {kit::File("older", "run")});
  // A folder of the new version that is not current: a run killed before its switch.
  fx.InstallFolder("1.1.0", {kit::File("stale", "file"), kit::File(kit::kExe, "old")});
  // A complete older version, neither the current one nor the one before the new one after the
  // switch, so the final cleanup has something to remove.
  fx.InstallFolder("0.9.0", UpdaterFixture::ReleaseEntries("0.9.0"));
  const auto entries = UpdaterFixture::ReleaseEntries("1.1.0");
  const auto run = fx.Run(fx.AddPackage("1.1.0", entries), false);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("[updater] 3 removed 2 staging folders"));
  EXPECT_THAT(run.err, HasSubstr("[updater] 6 replaced 1.1.0"));
  EXPECT_EQ(fx.Current(), "1.1.0");
  // Equality shows that the old 1.1.0 folder was replaced and not merged: `stale` is in no package
  // and would make the lists differ.
  EXPECT_EQ(Installed(fx.root() / "1.1.0"), Normalised(entries));
  // The previous version is kept; older ones go.
  EXPECT_EQ(fx.RootNames(), (std::vector<std::string>{"1.0.0", "1.1.0"}));
}

TEST(UpdaterTest, ARunKilledAfterItsSwitchOnlyCleansUp) {
  UpdaterFixture fx;
  const auto entries = UpdaterFixture::ReleaseEntries("1.1.0");
  const fs::path package = fx.AddPackage("1.1.0", entries);
  fx.InstallFolder("0.9.0", UpdaterFixture::ReleaseEntries("0.9.0"));
  // Builds by hand what such a run leaves: the new folder is whole and current names it, but the
  // package and the older versions are still there.
  fx.InstallFolder("1.1.0", entries);
  fx.SetCurrent("1.1.0");
  const auto run = fx.Run(package, true);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("[updater] 6 current already names 1.1.0"));
  // No line of step 5 may appear, because the version in place is kept and not built again.
  EXPECT_THAT(run.err, Not(HasSubstr("[updater] 5 ")));
  // The kept pair is the same as after an uninterrupted run: 1.0.0 stays although it is no longer
  // current, and 0.9.0 goes.
  EXPECT_EQ(fx.RootNames(), (std::vector<std::string>{"1.0.0", "1.1.0"}));
  EXPECT_FALSE(fs::exists(package));
  EXPECT_THAT(fx.StubStarts(), ::testing::ElementsAre("1.1.0:"));
}

TEST(UpdaterTest, TwoUpdatersOnOneRootTakeTurns) {
  UpdaterFixture fx;
  const auto first_entries = UpdaterFixture::ReleaseEntries("1.1.0");
  const auto second_entries = UpdaterFixture::ReleaseEntries("1.2.0");
  const fs::path first_package = fx.AddPackage("1.1.0", first_entries);
  const fs::path second_package = fx.AddPackage("1.2.0", second_entries);
  // The first holds the lock while its host still runs; the second must wait for it.
  const pid_t first = fx.StartWithLiveHost(first_package, false);
  // The second updater may start only once the first has the lock. Otherwise either could win, and
  // the versions expected at the end would depend on chance.
  ASSERT_TRUE(fx.AwaitOutput(first, "[updater] 1 locked"));
  const pid_t second = fx.Start(second_package, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Neither updater may have touched the root yet: the first waits for its host and the second for
  // the lock.
  EXPECT_EQ(fx.RootNames(), std::vector<std::string>{"1.0.0"}) << "the second did not wait";
  // Ending the host releases the first updater, and its end in turn frees the lock for the second.
  // Before this call, Finish would have nothing to wait for but a blocked process.
  fx.EndHost();
  const auto first_run = fx.Finish(first);
  const auto second_run = fx.Finish(second);
  EXPECT_EQ(first_run.exit_code, 0) << first_run.err;
  EXPECT_EQ(second_run.exit_code, 0) << second_run.err;
  EXPECT_EQ(fx.Current(), "1.2.0");
  EXPECT_EQ(Installed(fx.root() / "1.2.0"), Normalised(second_entries));
  // The second run takes 1.1.0 as its previous version and keeps it, so 1.0.0 is now the older one
  // and is removed.
  EXPECT_EQ(fx.RootNames(), (std::vector<std::string>{"1.1.0", "1.2.0"}));
}

TEST(UpdaterTest, TwoUpdatersForOnePackageEndWithItAppliedOnce) {
  UpdaterFixture fx;
  const auto entries = UpdaterFixture::ReleaseEntries("1.1.0");
  const fs::path package = fx.AddPackage("1.1.0", entries);
  // Unlike in the test above, nothing fixes the order here. Either process may take the lock
  // first, so the checks do not say which one applied the package.
  const pid_t first = fx.Start(package, false);
  const pid_t second = fx.Start(package, false);
  const auto runs = {fx.Finish(first), fx.Finish(second)};
  int applied = 0;
  for (const auto& run : runs) applied += run.exit_code == 0;
  // The one that applies the package also removes it, so the other must end with a code other than
  // 0. A sum of 2 would mean that both claimed the same update.
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(fx.Current(), "1.1.0");
  EXPECT_EQ(Installed(fx.root() / "1.1.0"), Normalised(entries));
  EXPECT_EQ(fx.RootNames(), (std::vector<std::string>{"1.0.0", "1.1.0"}));
}

}  // namespace
}  // namespace zupdater

// The updater's parts on their own: its command line, the secure extraction, the hook run with
// its time limit, the detached start, the lock and the wait for the host.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/update/updater/child_process.h"
#include "platform/update/updater/package_extract.h"
#include "platform/update/updater/root_lock.h"
#include "platform/update/updater/testing/package_maker.h"
#include "platform/update/updater/updater_args.h"

namespace zupdater {
namespace {
namespace fs = std::filesystem;
using kit::PackageEntry;

// Owns a fresh folder for one test and removes it with its contents when the test ends, also when
// an ASSERT leaves the test early.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "updater-parts-XXXXXX").string();
    // mkdtemp writes the chosen name into the pattern, so it needs a mutable buffer. canonical
    // resolves links in the temporary path; the extraction test compares it with current_path,
    // which has none.
    path_ = fs::canonical(::mkdtemp(pattern.data()));
  }
  // remove_all deletes a symlink itself and not its target, so links that tests leave behind do no
  // harm elsewhere.
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A file that cannot be opened reads as an empty string; the StartDetached test polls on that
// until the stub has written its record.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(UpdaterArgsTest, AcceptsTheHostsCommandLineAndRefusesTheRest) {
  // The trailing slash on the root must be gone from the result, or the last component of the path
  // would be empty.
  auto ok = ParseUpdaterArgs({"--root", "/opt/game/", "--package", "/opt/game/packages/p.tar.xz",
                              "--exe", "zantrel-host", "--wait-fd", "3", "--restart"});
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  EXPECT_EQ(ok->root, fs::path("/opt/game"));
  EXPECT_EQ(ok->package, fs::path("/opt/game/packages/p.tar.xz"));
  EXPECT_EQ(ok->exe, "zantrel-host");
  EXPECT_EQ(ok->wait_fd, 3);
  EXPECT_TRUE(ok->restart);

  // Relative paths are made absolute, descriptor 0 is a valid number, and restart stays false when
  // its option is absent.
  auto relative = ParseUpdaterArgs({"--root", "r", "--package", "p", "--exe", "e", "--wait-fd", "0"});
  ASSERT_TRUE(relative.ok());
  EXPECT_TRUE(relative->root.is_absolute());
  EXPECT_FALSE(relative->restart);

  // Each row breaks one rule of an otherwise valid line, apart from the empty one: a missing
  // option, a name that is not plain, a bad number, a repeated or unknown option, or, in the last
  // row, an option without its value.
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"--root", "/r", "--package", "/p", "--exe", "e"},                             // no fd
      {"--root", "/r", "--package", "/p", "--exe", "../e", "--wait-fd", "3"},        // a path
      {"--root", "/r", "--package", "/p", "--exe", "a/b", "--wait-fd", "3"},
      {"--root", "/r", "--package", "/p", "--exe", "..", "--wait-fd", "3"},
      {"--root", "/r", "--package", "/p", "--exe", "", "--wait-fd", "3"},
      {"--root", "/r", "--package", "/p", "--exe", "e", "--wait-fd", "3x"},
      {"--root", "/r", "--package", "/p", "--exe", "e", "--wait-fd", "-1"},
      {"--root", "/r", "--root", "/s", "--package", "/p", "--exe", "e", "--wait-fd", "3"},
      {"--root", "/r", "--package", "/p", "--exe", "e", "--wait-fd", "3", "--restart",
       "--restart"},
      {"--root", "/r", "--package", "/p", "--exe", "e", "--wait-fd", "3", "--later"},
      {"--root", "/r", "--package", "/p", "--exe", "e", "--wait-fd"},
  };
  for (const auto& args : refused) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_FALSE(ParseUpdaterArgs(args).ok()) << joined;
  }
}

TEST(PackageExtractTest, WritesFilesFoldersAndLinksWithTheirPermissions) {
  TempFolder temp;
  const std::vector<PackageEntry> entries = {
      kit::Folder("."),
      kit::File("zantrel-host", "executable", 0755),
      kit::Folder("lib"),
      kit::File("lib/a.so", "library"),
      kit::Symlink("lib/b.so", "a.so"),
      kit::Symlink("assets", "lib"),
      kit::File("empty", ""),
      kit::File("readonly", "r", 0444),
  };
  ASSERT_TRUE(kit::WritePackage(temp.path() / "p.tar.xz", entries).ok());
  auto count = ExtractPackage(temp.path() / "p.tar.xz", temp.path() / "out");
  ASSERT_TRUE(count.ok()) << count.error().message;
  // The count takes in the `.` entry, so it is 8 here. That entry is the output folder itself and
  // is not in its listing, so the expected list starts at the second entry and has 7.
  EXPECT_EQ(*count, entries.size());
  std::vector<PackageEntry> expected(entries.begin() + 1, entries.end());
  // The vectors are compared in order, and the listing comes sorted by path while the package does
  // not.
  std::sort(expected.begin(), expected.end(),
            [](const auto& a, const auto& b) { return a.path < b.path; });
  // A link's own permission bits mean nothing on Linux.
  auto got = kit::EntriesOf(temp.path() / "out");
  for (auto* list : {&expected, &got}) {
    for (auto& e : *list) {
      if (e.kind == PackageEntry::Kind::kSymlink) e.perm = 0;
    }
  }
  EXPECT_EQ(got, expected);
}

// Special bits do not refuse a package: extraction succeeds and the ordinary permission bits
// arrive unchanged, 04755 as 0755.
TEST(PackageExtractTest, SetIdAndStickyBitsAreDropped) {
  TempFolder temp;
  ASSERT_TRUE(kit::WritePackage(temp.path() / "p.tar.xz",
                                    {kit::File("suid", "x", 04755),
                                     kit::File("sgid", "x", 02755),
                                     {PackageEntry::Kind::kFolder, "sticky", {}, 01777}})
                  .ok());
  ASSERT_TRUE(ExtractPackage(temp.path() / "p.tar.xz", temp.path() / "out").ok());
  for (const auto& [name, mode] : std::vector<std::pair<std::string, mode_t>>{
           {"suid", 0755}, {"sgid", 0755}, {"sticky", 0777}}) {
    struct stat st {};
    ASSERT_EQ(::lstat((temp.path() / "out" / name).c_str(), &st), 0);
    // The mask 07777 keeps the set-id and sticky bits in the comparison. The folder's 0777 also
    // shows that the process's umask, commonly 022, must not narrow the modes.
    EXPECT_EQ(st.st_mode & 07777, mode) << name;
  }
}

TEST(PackageExtractTest, HostileEntriesRefuseThePackageAndWriteNothingOutside) {
  TempFolder temp;
  const fs::path outside = temp.path() / "outside";
  fs::create_directory(outside);
  struct Case {
    const char* name;
    std::vector<PackageEntry> entries;
    const char* refusal;  // a part of the error text
  };
  // Both dot-dot paths would land on `x` beside the staging folder: from `s0`, `../x` goes up one
  // level; from `s1`, `a/../../x` enters `a` and goes up two. The checks in the loop look there
  // and in `outside`.
  const std::vector<Case> cases = {
      {"dot-dot", {kit::File("ok", "1"), kit::File("../x", "escape")}, ".."},
      {"dot-dot deeper", {kit::File("a/../../x", "escape")}, ".."},
      {"absolute", {kit::File((outside / "abs").string(), "escape")}, "absolute"},
      {"through a link out",
       {kit::Symlink("out", outside.string()), kit::File("out/x", "escape")},
       "symlink"},
      {"hard link",
       {kit::File("a", "1"), {PackageEntry::Kind::kHardLink, "b", "a", 0644}},
       "hard link"},
      {"hard link out",
       {{PackageEntry::Kind::kHardLink, "b", (outside / "target").string(), 0644}},
       "hard link"},
      {"fifo", {{PackageEntry::Kind::kFifo, "pipe", {}, 0644}}, "not a file"},
  };
  // This file must exist before the extractions: the outward hard link needs a real target, and
  // the loop reads the content back to see that nothing wrote through it.
  std::ofstream(outside / "target") << "outside";
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path package = temp.path() / ("p" + std::to_string(n) + ".tar.xz");
    // Each case has its own package and staging folder, so what a refused extraction leaves cannot
    // influence the next case.
    const fs::path staging = temp.path() / ("s" + std::to_string(n++));
    ASSERT_TRUE(kit::WritePackage(package, c.entries).ok());
    auto result = ExtractPackage(package, staging);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().message.find(c.refusal), std::string::npos) << result.error().message;
    EXPECT_FALSE(fs::exists(temp.path() / "x"));
    EXPECT_FALSE(fs::exists(outside / "abs"));
    EXPECT_FALSE(fs::exists(outside / "x"));
    EXPECT_EQ(ReadFile(outside / "target"), "outside");
    EXPECT_FALSE(fs::exists(staging / "pipe"));
  }
  // The working folder is back where it was after every refusal.
  EXPECT_EQ(fs::current_path(), fs::current_path().lexically_normal());
  // A working folder left inside the temporary one would also be deleted under the process when
  // the test ends.
  EXPECT_FALSE(fs::current_path().string().starts_with(temp.path().string()));
}

TEST(PackageExtractTest, CutOrForeignPackagesFail) {
  TempFolder temp;
  std::string big;
  // Twenty thousand different numbers keep the compressed file from shrinking to almost nothing,
  // so that cutting it in half below removes real data.
  for (int i = 0; i < 20000; ++i) big += std::to_string(i * 7919) + "\n";
  ASSERT_TRUE(kit::WritePackage(temp.path() / "p.tar.xz", {kit::File("big", big)}).ok());
  const std::string whole = ReadFile(temp.path() / "p.tar.xz");
  // The first half still begins like a proper package; the failure has to come from the stream
  // ending early.
  std::ofstream(temp.path() / "cut.tar.xz", std::ios::binary) << whole.substr(0, whole.size() / 2);
  std::ofstream(temp.path() / "plain.txt") << "not an archive";
  for (const char* name : {"cut.tar.xz", "plain.txt", "missing.tar.xz"}) {
    EXPECT_FALSE(ExtractPackage(temp.path() / name, temp.path() / (std::string("s-") + name)).ok())
        << name;
  }
}

// The stub copied into its own folder, with what its update hook does.
fs::path StubIn(const fs::path& folder, const char* hook_mode) {
  fs::create_directories(folder);
  fs::copy_file(ZANTREL_UPDATE_STUB, folder / "game");
  // With a null mode no `stub-hook` file is written, and the stub's hook then exits with 0, as the
  // first RunHook check expects.
  if (hook_mode != nullptr) std::ofstream(folder / "stub-hook") << hook_mode;
  return folder / "game";
}

TEST(RunHookTest, OnlyAnExitCodeOfZeroWithinTheLimitPasses) {
  TempFolder temp;
  const std::vector<std::string> args = {"--update-hook", "updated", "1.1.0"};
  EXPECT_TRUE(RunHook(StubIn(temp.path() / "ok", nullptr), args, std::chrono::seconds(30)).ok());

  auto failed = RunHook(StubIn(temp.path() / "fail", "fail"), args, std::chrono::seconds(30));
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().message.find("ended with 1"), std::string::npos);

  const auto before = std::chrono::steady_clock::now();
  // The limit is 300 ms, but the check below allows 20 s. It only has to tell a hook that was cut
  // off from one that was waited for, and a loaded machine must not fail it.
  auto hung = RunHook(StubIn(temp.path() / "hang", "hang"), args, std::chrono::milliseconds(300));
  ASSERT_FALSE(hung.ok());
  EXPECT_NE(hung.error().message.find("did not end"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));

  // An executable that cannot be run has its own error text, apart from a hook that ran and ended
  // with a bad code.
  auto missing = RunHook(temp.path() / "none", args, std::chrono::seconds(30));
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message.find("cannot start"), std::string::npos);
}

TEST(StartDetachedTest, ExecFailuresAreErrors) {
  TempFolder temp;
  // A script without execute bits and a path that does not exist are two ways for exec to fail.
  // Both must reach the caller as an error, since the updater rolls back when the new version does
  // not start.
  const fs::path plain = temp.path() / "plain";
  std::ofstream(plain) << "#!/bin/sh\n";
  ::chmod(plain.c_str(), 0644);
  EXPECT_FALSE(StartDetached(plain).ok());
  EXPECT_FALSE(StartDetached(temp.path() / "missing").ok());

  const fs::path root = temp.path() / "root";
  // The folder is named like a version because the stub records the name of its folder: the line
  // checked below is `1.0.0`, a colon and no arguments.
  const fs::path exe = StubIn(root / "1.0.0", nullptr);
  ASSERT_TRUE(StartDetached(exe).ok());
  // The stub records its start in the root; it has no arguments.
  for (int i = 0; i < 500 && ReadFile(root / "stub-started").empty(); ++i) {
    // Up to 500 tries of 10 ms give the detached process about 5 s; there is no child here for the
    // test to wait on.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ReadFile(root / "stub-started"), "1.0.0:\n");
}

TEST(RootLockTest, ASecondHolderWaitsForTheFirst) {
  TempFolder temp;
  auto first = LockRoot(temp.path());
  ASSERT_TRUE(first.ok()) << first.error().message;
  // flock belongs to the open file, so a second open in this process waits like another process.
  std::atomic<bool> second_locked{false};
  // The lock lives inside the lambda and goes when the thread ends. After the join nobody holds
  // it, so the third LockRoot below does not block.
  std::thread second([&] {
    auto lock = LockRoot(temp.path());
    EXPECT_TRUE(lock.ok());
    second_locked = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // EXPECT and not ASSERT: an early return would destroy a thread that is still joinable, and that
  // terminates the whole test program.
  EXPECT_FALSE(second_locked.load()) << "the second holder did not wait";
  // Resetting the result closes the descriptor, which gives up the flock and lets the second
  // thread go on.
  first->reset();
  second.join();
  EXPECT_TRUE(second_locked.load());
  // The lock file is close-on-exec: a started game never keeps it.
  auto again = LockRoot(temp.path());
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(::fcntl(again->get(), F_GETFD) & FD_CLOEXEC);
}

TEST(WaitForExitTest, ReturnsOnceTheProcessHasEnded) {
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  // The child lives until the pipe's last write end is closed. It must close its own copy first,
  // or its read would never see the end. `_exit` leaves without running the test program's exit
  // handlers.
  if (child == 0) {
    char byte;
    ::close(go[1]);
    (void)!::read(go[0], &byte, 1);
    ::_exit(0);
  }
  ::close(go[0]);
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  ASSERT_GE(pidfd, 0);
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    EXPECT_TRUE(WaitForExit(pidfd).ok());
    done = true;
  });
  // Time for a wait that returns too early to show itself; the child still blocks on the pipe at
  // this point.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done.load());
  ::close(go[1]);  // the child ends
  // The child has ended but is not yet reaped: a pidfd becomes readable at the end of the process,
  // before waitpid collects it.
  waiter.join();
  EXPECT_TRUE(done.load());
  ::close(pidfd);
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(WaitForExit(1000).ok());  // not an open descriptor
}

}  // namespace
}  // namespace zupdater

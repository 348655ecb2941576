// Self-update end to end: zantrel-host-testkeys installed as 1.0.0 with zantrel-updater-testkeys
// as its zantrel-updater; the loopback feed offers 1.1.0, whose package holds the stand-in
// executable under the host's name. The host downloads it, applies nothing while it runs, and
// at exit hands it to the updater, which installs it and (when a restart was asked for) starts
// it; the updater writes to the stderr the host had.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/src/shell/script_run_testing.h"
#include "platform/signature/sha256.h"
#include "platform/update/client.h"
#include "platform/update/testing/update_fixture.h"
#include "platform/update/updater/testing/package_maker.h"
#include "platform/window/testing/xvfb_server.h"


namespace zantrel_host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// Names both the installed executable and the package's entry, so each version's folder holds its
// program under the same file name.
constexpr const char* kExeName = "zantrel-host-testkeys";

// Waits for the download, then asks for the restart (or, with RESTART false, just exits).
constexpr const char* kScriptTemplate = R"js(
const restart = RESTART;
async function poll() {
  const state = await host.update.state();
  if (state.error !== null) {
    console.log("error " + state.error);
    host.exit(3);
    return;
  }
  if (state.downloaded === null) {
    setTimeout(poll, 20);
    return;
  }
  if (!restart) {
    host.exit(0);
    return;
  }
  console.log("restart " + await host.update.restart());
  setTimeout(() => { console.log("still open"); host.exit(7); }, 30000);
}
poll();
function frame() { requestAnimationFrame(frame); }
requestAnimationFrame(frame);
)js";

// The search is case-sensitive, so it skips the lower-case variable and hits the value in "const
// restart = RESTART;". The 7 is the length of that placeholder.
std::string Script(bool restart) {
  std::string text = kScriptTemplate;
  text.replace(text.find("RESTART"), 7, restart ? "true" : "false");
  return text;
}

using script_runs::RunScript;
using script_runs::ScriptRun;

// The updater's last line ("[updater] 10 ...") in the host's stderr, waited for.
std::string AwaitUpdater(const fs::path& err_file) {
  std::string err;
  // RunScript waits for the host alone, while the updater goes on writing to the file afterwards.
  // 3000 rounds of 20 ms give it at least a minute; after that the text so far is returned and the
  // caller's expectations fail on it.
  for (int i = 0; i < 3000; ++i) {
    err = script_runs::ReadWholeFile(err_file);
    if (err.find("[updater] 10 ") != std::string::npos) break;
    std::this_thread::sleep_for(20ms);
  }
  return err;
}

// Lays out an installed 1.0.0 and a feed that offers 1.1.0, both under the fixture's temporary
// root. A test runs the installed host, waits for the updater's last line and only then looks at
// the root, because the files change after the host has ended.
class UpdateApplyRunTest : public ::testing::Test {
 protected:
  // The release must exist, with its size, hash and signature filled in, before the feed that
  // lists it is written. The work folder lies beside the root, so the script and its output files
  // don't mix with the installation.
  void SetUp() override {
    const fs::path installed = fixture_.root() / "1.0.0";
    Link(ZANTREL_TESTKEYS_HOST_EXE, installed / kExeName);
    Link(ZANTREL_UPDATER_TESTKEYS_EXE, installed / "zantrel-updater");
    work_ = fixture_.root().parent_path() / "work";
    release_ = AddStubRelease();
    fixture_.WriteFeed({release_});
  }

  static void Link(const fs::path& from, const fs::path& to) {
    std::error_code error;
    // A hard link can't cross file systems, for example when the build and the temporary folder
    // are on different ones; then the file is copied.
    fs::create_hard_link(from, to, error);
    if (error) fs::copy_file(from, to);
  }

  // 1.1.0: the stand-in under the host's name, signed with the test update key.
  zupdate::Release AddStubRelease() {
    std::ifstream stub(ZANTREL_UPDATE_STUB, std::ios::binary);
    // Mode 0755 makes the entry executable, which the updater needs to start it after the install.
    // The text file is there to show that the other contents arrive as well.
    const std::vector<zupdater::kit::PackageEntry> entries = {
        zupdater::kit::File(kExeName, std::string(std::istreambuf_iterator<char>(stub), {}), 0755),
        zupdater::kit::File("notes.txt", "1.1.0\n")};
    zupdate::Release release;
    release.version = "1.1.0";
    release.notes = "the stand-in";
    release.full.file = "zantrel-1.1.0.tar.xz";
    const fs::path file = fixture_.served() / release.full.file;
    EXPECT_TRUE(zupdater::kit::WritePackage(file, entries).ok());
    const std::string bytes = script_runs::ReadWholeFile(file);
    // Size and hash are taken from the finished package as read back from disk, so they describe
    // the very bytes the server hands out.
    release.full.size = bytes.size();
    release.full.sha256 = zsig::HexLower(
        zsig::Sha256Of({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}));
    // Signing comes last, once the version, file name, size and hash have their final values.
    zupdate::testing::UpdateFixture::Sign(release, zupdate::testing::TestUpdateKey());
    return release;
  }

  std::map<std::string, std::string> Vars(std::map<std::string, std::string> more = {}) {
    // emplace leaves an existing key alone, so a test that passes its own ZANTREL_UPDATE_URL keeps
    // it.
    more.emplace("ZANTREL_UPDATE_URL", fixture_.server().address());
    return more;
  }

  std::string Current() const {
    std::error_code error;
    // Without a readable link the result is an empty string instead of an exception, and the
    // comparison with a version fails normally.
    return fs::read_symlink(fixture_.root() / "current", error).string();
  }
  std::string StubStarts() const { return script_runs::ReadWholeFile(fixture_.root() / "stub-started"); }

  // The download finished, the host exited with 0, the updater applied the package.
  void ExpectApplied(const ScriptRun& run, bool restart, const std::string& err) {
    EXPECT_EQ(run.exit_code, 0) << err;
    // The line break is part of the match: without a restart the line must end right after "exit",
    // so a host that announced a restart would fail here.
    EXPECT_THAT(err, HasSubstr(std::string("[host] update 1.1.0: zantrel-updater applies it after exit") +
                               (restart ? " + restarts\n" : "\n")));
    EXPECT_THAT(err, HasSubstr("[updater] 9 kept 1.0.0"));
    EXPECT_EQ(Current(), "1.1.0");
    EXPECT_TRUE(fs::exists(fixture_.root() / "1.0.0" / kExeName)) << "1.0.0 is kept";
    EXPECT_EQ(script_runs::ReadWholeFile(fixture_.root() / "1.1.0" / "notes.txt"), "1.1.0\n");
    // Once applied, the downloaded package must be gone from the packages folder.
    EXPECT_THAT(fixture_.PackageNames(), ::testing::IsEmpty());
  }

  zupdate::testing::UpdateFixture fixture_;
  zupdate::Release release_;
  fs::path work_;
};

TEST_F(UpdateApplyRunTest, RestartAppliesAndStartsTheNewVersionHeadless) {
  const ScriptRun run = RunScript(fixture_.root() / "1.0.0" / kExeName, work_, Script(true), Vars());
  const std::string err = AwaitUpdater(run.err_file);
  EXPECT_THAT(run.out, HasSubstr("restart true\n"));
  // The script would print this and exit with 7 after 30 seconds. Its absence, with exit code 0,
  // shows that the restart request itself ended the host.
  EXPECT_THAT(run.out, Not(HasSubstr("still open")));
  ExpectApplied(run, true, err);
  EXPECT_THAT(err, HasSubstr("[updater] 10 started"));
  // The updater's last line may come before the new program has written its file, so this waits up
  // to about 5 seconds more.
  for (int i = 0; i < 500 && StubStarts().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(StubStarts(), "1.1.0:\n") << "the new version, with no arguments";
}

TEST_F(UpdateApplyRunTest, RestartAppliesAndStartsTheNewVersionUnderXvfb) {
  if (!zplatform::window::testing::XvfbServer::Available()) GTEST_SKIP() << "no Xvfb";
  auto server = zplatform::window::testing::XvfbServer::Start(640, 480);
  ASSERT_TRUE(server.ok()) << server.error().Text();
  // RunScript drops the caller's DISPLAY, so the virtual server's display has to be passed in
  // explicitly.
  const ScriptRun run = RunScript(fixture_.root() / "1.0.0" / kExeName, work_, Script(true),
                            Vars({{"DISPLAY", (*server)->display()}}));
  const std::string err = AwaitUpdater(run.err_file);
  EXPECT_THAT(run.out, HasSubstr("restart true\n"));
  ExpectApplied(run, true, err);
  for (int i = 0; i < 500 && StubStarts().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(StubStarts(), "1.1.0:\n");
}

TEST_F(UpdateApplyRunTest, WithoutRestartTheNewVersionIsAppliedButNotStarted) {
  const ScriptRun run = RunScript(fixture_.root() / "1.0.0" / kExeName, work_, Script(false), Vars());
  const std::string err = AwaitUpdater(run.err_file);
  ExpectApplied(run, false, err);
  EXPECT_THAT(err, HasSubstr("[updater] 10 no restart"));
  // A start that must not happen can't be waited for; the pause gives a wrongly started program
  // time to leave its file.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(StubStarts(), "");
}

TEST_F(UpdateApplyRunTest, ChecksOffStillApplyAnEarlierDownloadAtExit) {
  // The download is made by the test itself before any host runs. With ZANTREL_UPDATE=0 the script
  // still sees it as downloaded and exits with 0, and the updater must then apply it as usual.
  zupdate::Client client(fixture_.installation(), fixture_.server().address());
  const zb::Status downloaded = client.Download(release_, [](int) {});
  ASSERT_TRUE(downloaded.ok()) << downloaded.error().message;
  const ScriptRun run = RunScript(fixture_.root() / "1.0.0" / kExeName, work_, Script(false),
                            Vars({{"ZANTREL_UPDATE", "0"}}));
  ExpectApplied(run, false, AwaitUpdater(run.err_file));
}

}  // namespace
}  // namespace zantrel_host

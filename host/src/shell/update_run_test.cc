// Self-update seen by scripts: zantrel-host-testkeys (the host trusting the test keys and the
// test authority) installed in a temporary root, against a loopback HTTPS feed, and once outside
// any installation. host.update.state() shows the download moving and then waiting for the exit;
// ZANTREL_UPDATE=0 still reports an earlier download without asking the server; a package
// altered between runs is deleted at start; host.update.restart() closes the window, headless
// and under Xvfb.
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
#include <nlohmann/json.hpp>

#include "host/src/product/messages.h"
#include "host/src/product/testing/throttled_relay.h"
#include "host/src/shell/script_run_testing.h"
#include "platform/update/client.h"
#include "platform/update/testing/update_fixture.h"
#include "platform/window/testing/xvfb_server.h"


namespace zantrel_host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Json = nlohmann::json;

constexpr const char* kExeName = "zantrel-host-testkeys";

// Watches host.update.state() until a package is downloaded (or a minute passed), then prints
// every distinct state as one JSON array.
constexpr const char* kWatchScript = R"js(
const seen = [];
const started = Date.now();
async function poll() {
  const state = await host.update.state();
  const text = JSON.stringify(state);
  if (seen.length === 0 || seen[seen.length - 1] !== text) seen.push(text);
  if (state.downloaded !== null || Date.now() - started > 60000) {
    console.log("[" + seen.join(",") + "]");
    host.exit(0);
    return;
  }
  setTimeout(poll, 10);
}
poll();
)js";

// Prints the state and the restart's answer; a restart that closes nothing leaves the script to
// say so itself after half a second of frames.
constexpr const char* kRestartScript = R"js(
console.log(JSON.stringify(await host.update.state()));
const restarted = await host.update.restart();
console.log("restart " + restarted);
setTimeout(() => { console.log("still open"); host.exit(restarted ? 7 : 0); },
           restarted ? 30000 : 500);
function frame() { requestAnimationFrame(frame); }
requestAnimationFrame(frame);
)js";

using script_runs::RunScript;
using script_runs::ScriptRun;
class UpdateRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test variant, installed as version 1.0.0: a hard link is the executable in that
    // folder as far as the process can tell.
    exe_ = fixture_.root() / "1.0.0" / kExeName;
    std::error_code error;
    fs::create_hard_link(ZANTREL_TESTKEYS_HOST_EXE, exe_, error);
    if (error) fs::copy_file(ZANTREL_TESTKEYS_HOST_EXE, exe_);
    work_ = fixture_.root().parent_path() / "work";
  }

  // A package for 1.1.0 downloaded by an earlier run: in packages/ with its record.
  zupdate::Release PlaceEarlierDownload() {
    const zupdate::Release release = fixture_.AddRelease("1.1.0", 4'000);
    zupdate::Client client(fixture_.installation(), fixture_.server().address());
    const zb::Status downloaded = client.Download(release, [](int) {});
    EXPECT_TRUE(downloaded.ok()) << downloaded.error().message;
    return release;
  }

  std::map<std::string, std::string> Vars(std::map<std::string, std::string> more = {}) {
    more.emplace("ZANTREL_UPDATE_URL", fixture_.server().address());
    return more;
  }

  zupdate::testing::UpdateFixture fixture_;
  fs::path exe_;
  fs::path work_;
};

TEST_F(UpdateRunTest, ADownloadIsSeenThroughTheStateAndWaitsForTheExit) {
  const zupdate::Release release = fixture_.AddRelease("1.1.0", 512 * 1024);
  fixture_.WriteFeed({release});
  // About 1.6 s of download: long enough for the script to see it move.
  auto relay =
      testing_update::ThrottledRelay::Start(fixture_.server().port(), 16 * 1024, 50ms).value();
  const ScriptRun run = RunScript(exe_, work_, kWatchScript, {{"ZANTREL_UPDATE_URL", relay->address()}});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr(msg::UpdateDownloaded("1.1.0") + "\n"));

  const Json states = Json::parse(run.out);
  ASSERT_GE(states.size(), 2u) << run.out;
  EXPECT_EQ(states.front()["installed"], true);
  EXPECT_EQ(states.front()["current"], "1.0.0");
  bool moving = false;
  for (const Json& state : states) {
    if (state["checking"] == true && state["available"] == "1.1.0" && state["pct"] > 0 &&
        state["pct"] < 100) {
      moving = true;
    }
  }
  EXPECT_TRUE(moving) << run.out;
  const Json& last = states.back();
  EXPECT_EQ(last["downloaded"], "1.1.0");
  EXPECT_EQ(last["available"], "1.1.0");
  EXPECT_EQ(last["checking"], false);
  EXPECT_EQ(last["error"], nullptr);
  EXPECT_THAT(fixture_.PackageNames(),
              ::testing::UnorderedElementsAre(release.full.file, release.full.file + ".json"));
}

TEST_F(UpdateRunTest, NotInstalledReportsSoAndAsksNothing) {
  fixture_.WriteFeed({fixture_.AddRelease("1.1.0", 4'000)});
  const ScriptRun run = RunScript(ZANTREL_TESTKEYS_HOST_EXE, work_, kRestartScript, Vars());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            R"({"installed":false,"current":"","available":null,"downloaded":null,"checking":false,"error":null,"pct":0})"
            "\nrestart false\nstill open\n");
  EXPECT_THAT(fixture_.server().requests(), ::testing::IsEmpty());
}

TEST_F(UpdateRunTest, ChecksOffStillReportAnEarlierDownload) {
  PlaceEarlierDownload();
  const size_t requests = fixture_.server().requests().size();
  const ScriptRun run =
      RunScript(exe_, work_, kRestartScript, Vars({{"ZANTREL_UPDATE", "0"}}));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out,
              HasSubstr(R"({"installed":true,"current":"1.0.0","available":"1.1.0","downloaded":"1.1.0","checking":false,"error":null,"pct":0})"));
  EXPECT_EQ(fixture_.server().requests().size(), requests) << "no request reaches the server";
}

TEST_F(UpdateRunTest, APackageAlteredBetweenRunsIsDeletedAtStart) {
  const zupdate::Release release = PlaceEarlierDownload();
  {
    std::fstream package(fixture_.packages() / release.full.file,
                         std::ios::in | std::ios::out | std::ios::binary);
    package.seekp(100);
    package.put('\x5a');
  }
  const ScriptRun run = RunScript(exe_, work_, kRestartScript,
                            Vars({{"ZANTREL_UPDATE", "0"}}));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out,
              HasSubstr(R"({"installed":true,"current":"1.0.0","available":null,"downloaded":null,"checking":false,"error":null,"pct":0})"
                        "\nrestart false\n"));
  EXPECT_THAT(fixture_.PackageNames(), ::testing::IsEmpty());
}

// With a package waiting, restart() answers true and the window closes: the run ends with 0
// before the script's own exit.
void ExpectRestartClosesTheWindow(const fs::path& exe, const fs::path& work,
                                  const std::map<std::string, std::string>& vars) {
  const ScriptRun run = RunScript(exe, work, kRestartScript, vars);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("\nrestart true\n"));
  EXPECT_THAT(run.out, ::testing::Not(HasSubstr("still open")));
}

TEST_F(UpdateRunTest, RestartWithADownloadClosesTheWindowHeadless) {
  PlaceEarlierDownload();
  ExpectRestartClosesTheWindow(exe_, work_, Vars({{"ZANTREL_UPDATE", "0"}}));
}

TEST_F(UpdateRunTest, RestartWithADownloadClosesTheWindowUnderXvfb) {
  if (!zplatform::window::testing::XvfbServer::Available()) GTEST_SKIP() << "no Xvfb";
  auto server = zplatform::window::testing::XvfbServer::Start(640, 480);
  ASSERT_TRUE(server.ok()) << server.error().Text();
  PlaceEarlierDownload();
  ExpectRestartClosesTheWindow(exe_, work_,
                               Vars({{"ZANTREL_UPDATE", "0"}, {"DISPLAY", (*server)->display()}}));
}

TEST_F(UpdateRunTest, RestartWithoutADownloadClosesNothing) {
  fixture_.WriteFeed({});
  const ScriptRun run = RunScript(exe_, work_, kRestartScript, Vars());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("\nrestart false\nstill open\n"));
}

}  // namespace
}  // namespace zantrel_host

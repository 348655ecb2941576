// Product runs of the built host end to end, headless: the test's loopback server serves the
// launcher page (which plays windowed as soon as it has loaded) and the game page (which draws
// with WebGPU every frame, reports what the host told it as one "[page]" JSON line, acknowledges
// every crash report and quits after 320 frames). Each run has its own data folder, shared only
// by runs one after the other; no process of a run's browser may outlive it.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/src/product/crash_report.h"
#include "host/src/product/messages.h"
#include "host/src/product/product.h"
#include "host/src/shell/host_run_testing.h"
#include "host/src/shell/product_run_pages.h"
#include "platform/browser/testing/loopback_server.h"

namespace zantrel_host {
namespace {

namespace fs = std::filesystem;
namespace zbt = zplatform::browser::testing;
using host_run_testing::HostRun;
using host_run_testing::ProcessesNaming;
using host_run_testing::ReadFile;
using Json = nlohmann::ordered_json;
using testing::Contains;
using testing::HasSubstr;
using namespace std::chrono_literals;

// Far beyond a run's length on a loaded machine; a run still going then has hung.
constexpr std::chrono::seconds kRunDeadline{240};

using product_run_pages::Html;
using product_run_pages::kLauncherPage;

// The game: one JSON line with what the host said, then a clear of its canvas every frame; quits
// after 320 frames. "wire" says whether the host's wire stands in for the browser's WebGPU.
constexpr const char* kGamePage = R"(<body style="margin:0">
<canvas id="c" width="320" height="180"></canvas><script>
(async () => {
  const crashes = host.crashes.map((c) => ({ id: c.id, kind: c.report && c.report.kind }));
  const adapter = await navigator.gpu.requestAdapter();
  const device = await adapter.requestDevice();
  const ctx = document.getElementById("c").getContext("webgpu");
  ctx.configure({ device, format: navigator.gpu.getPreferredCanvasFormat() });
  console.log(JSON.stringify({ version: host.version, safeMode: host.safeMode, gpu: host.gpu(),
                               crashes, wire: typeof __zwire !== "undefined" }));
  for (const c of crashes) host.crashAck(c.id);
  let n = 0;
  const frame = () => {
    const encoder = device.createCommandEncoder();
    const pass = encoder.beginRenderPass({ colorAttachments: [{
      view: ctx.getCurrentTexture().createView(), loadOp: "clear", storeOp: "store",
      clearValue: [0.2, 0.6, 0.4, 1] }] });
    pass.end();
    device.queue.submit([encoder.finish()]);
    if (++n === 320) host.quit(); else requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
})().catch((e) => console.log(JSON.stringify({ error: String(e && e.stack || e) })));
</script>)";

class ProductRunTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() /
            ("zantrel_product_run_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    data_ = root_ / "data";
    server_.Add("/game/launcher/", Html(kLauncherPage));
    server_.Add("/", Html(kGamePage));
  }
  void TearDown() override {
    for (pid_t pid : ProcessesNaming(root_.string())) ::kill(pid, SIGKILL);
    fs::remove_all(root_);
  }

  struct RunOptions {
    std::vector<std::string> args;
    // Sees each stderr line as it comes; true kills the host (SIGKILL) there.
    std::function<bool(const std::string&)> kill_at;
  };

  // A headless product run on the data folder with the launcher asked for.
  HostRun Run(RunOptions spec = {}) {
    std::vector<std::string> argv = {ZANTREL_HOST_EXE, "--url", server_.Origin() + "/", "--data",
                                     data_.string(), "--size", "320x180"};
    argv.insert(argv.end(), spec.args.begin(), spec.args.end());
    bool killed = false;
    HostRun run = host_run_testing::RunHostProcess(
        {.argv = std::move(argv),
         .env = {{"ZANTREL_LAUNCHER", "1"}, {"DISPLAY", ""}, {"ZANTREL_PRIO", "0"}},
         .cwd = root_,
         .out_file = root_ / "stdout.txt",
         .on_line = [&](const std::string& line, pid_t host) {
           if (!killed && spec.kill_at && spec.kill_at(line)) killed = ::kill(host, SIGKILL) == 0;
         },
         .deadline = kRunDeadline});
    EXPECT_FALSE(run.timed_out) << "the run did not end within " << kRunDeadline.count()
                                << " s:\n" << run.err();
    // The browsers' processes name their user data folder (under the data folder). A killed host
    // ends nothing itself: its browser sees the pipe close and must be gone within 2 s. After a
    // run that ended on its own (or crashed), the browser ends on its own shutdown; on a loaded
    // machine that took up to a few seconds.
    const auto gone_by = std::chrono::steady_clock::now() + (spec.kill_at ? 2s : 10s);
    while (!ProcessesNaming(data_.string()).empty() && std::chrono::steady_clock::now() < gone_by) {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_THAT(ProcessesNaming(data_.string()), testing::IsEmpty())
        << "processes of the run's browsers outlived it (" << testing::PrintToString(spec.args)
        << ")";
    return run;
  }

  Json HostJsonNow() { return Json::parse(ReadFile(data_ / "host.json"), nullptr, false); }
  void WriteHostJson(const std::string& text) {
    fs::create_directories(data_);
    std::ofstream(data_ / "host.json") << text;
  }

  // The page's one JSON line.
  static Json PageReport(const HostRun& run) {
    Json found;
    for (const std::string& line : run.lines) {
      if (!line.starts_with("[page] {")) continue;
      EXPECT_TRUE(found.is_null()) << "a second page line: " << line;
      found = Json::parse(line.substr(7), nullptr, false);
    }
    return found;
  }
  static std::string LineStarting(const HostRun& run, std::string_view prefix) {
    for (const std::string& line : run.lines) {
      if (line.starts_with(prefix)) return line;
    }
    return {};
  }

  fs::path root_;
  fs::path data_;
  zbt::LoopbackServer server_;
};

// The first run, a crash test, and the run after it that hands the report to the page.
TEST_F(ProductRunTest, AFirstRunThenACrashThenItsReportGoesToThePage) {
  const HostRun first = Run();
  ASSERT_EQ(first.exit_code, 0) << first.err();
  const std::string log = ReadFile(data_ / "host.log");
  EXPECT_TRUE(log.starts_with(msg::VersionLine(HostVersion(), true) + "\n")) << log;
  const std::string gpu = LineStarting(first, "[host] gpu ");
  EXPECT_TRUE(gpu.ends_with("| safe mode 0")) << first.err();
  EXPECT_GE(first.Count("[host] launcher: "), 2) << first.err();
  EXPECT_THAT(log, HasSubstr("[host] launcher: " + server_.Origin() + "/game/launcher/"));
  const Json page = PageReport(first);
  ASSERT_TRUE(page.is_object()) << first.err();
  EXPECT_EQ(page["version"], HostVersion());
  EXPECT_EQ(page["safeMode"], 0);
  EXPECT_EQ(page["wire"], true);
  ASSERT_TRUE(page["gpu"].is_object()) << page.dump();
  EXPECT_TRUE(gpu.starts_with("[host] gpu " + page["gpu"]["name"].get<std::string>() + " "))
      << gpu << " / " << page.dump();
  EXPECT_EQ(page["crashes"], Json::array());
  EXPECT_EQ(first.Count("[host] start ok (300 frames"), 1) << first.err();
  EXPECT_THAT(log, HasSubstr("[host] start ok (300 frames"));
  Json host = HostJsonNow();
  ASSERT_TRUE(host.is_object()) << ReadFile(data_ / "host.json");
  EXPECT_EQ(host["window"]["mode"], "windowed") << host.dump();
  EXPECT_EQ(host["window"]["w"], 320) << host.dump();
  EXPECT_EQ(host["window"]["h"], 180) << host.dump();
  EXPECT_EQ(host["guard"], Json::parse(R"({"fails": 0, "pending": false})")) << host.dump();

  const HostRun crash = Run({.args = {"--crash-test", "seh"}, .kill_at = {}});
  EXPECT_EQ(crash.signal, SIGSEGV) << crash.exit_code << "\n" << crash.err();
  ASSERT_EQ(ListCrashFiles(data_ / "crashes", "json").size(), 1u) << crash.err();
  ASSERT_EQ(ListCrashFiles(data_ / "crashes", "dmp").size(), 1u) << crash.err();
  const std::string id = ListCrashFiles(data_ / "crashes", "json")[0].stem().string();
  EXPECT_EQ(HostJsonNow()["guard"]["pending"], true) << HostJsonNow().dump();

  const HostRun after = Run();
  EXPECT_EQ(after.exit_code, 0) << after.err();
  EXPECT_THAT(after.lines, Contains("[host] 1 crash report(s) of earlier runs go to the page"))
      << after.err();
  const Json listed = PageReport(after);
  ASSERT_TRUE(listed.is_object()) << after.err();
  EXPECT_EQ(listed["crashes"], Json::parse(R"([{"id": ")" + id + R"(", "kind": "seh"}])"));
  EXPECT_THAT(after.lines, Contains(msg::CrashAcked(id, true))) << after.err();
  EXPECT_TRUE(ListCrashFiles(data_ / "crashes", "json").empty());
  EXPECT_EQ(ListCrashFiles(data_ / "crashes", "dmp").size(), 1u);
  EXPECT_EQ(HostJsonNow()["guard"], Json::parse(R"({"fails": 0, "pending": false})"));
}

// Three failed starts: safe mode 2, the page on the browser's own WebGPU, confirmed by the page's
// own frame count; members the host does not know stay where they were. --safe-mode 0 wins for
// the page while the line still names the guard's mode.
TEST_F(ProductRunTest, ThreeFailedStartsGiveSafeModeTwoUnlessTheCommandLineSaysOtherwise) {
  const std::string failing = R"({"foo": [1], "guard": {"fails": 2, "pending": true}})";
  WriteHostJson(failing);
  const HostRun safe = Run();
  EXPECT_EQ(safe.exit_code, 0) << safe.err();
  EXPECT_THAT(safe.lines, Contains("[host] 3 failed starts in a row: safe mode 2")) << safe.err();
  const Json page = PageReport(safe);
  ASSERT_TRUE(page.is_object()) << safe.err();
  EXPECT_EQ(page["safeMode"], 2);
  EXPECT_EQ(page["wire"], false);
  EXPECT_EQ(safe.Count("[host] start ok (the page drew 300 frames"), 1) << safe.err();
  const Json host = HostJsonNow();
  ASSERT_TRUE(host.is_object());
  EXPECT_EQ(host.begin().key(), "foo") << host.dump();
  EXPECT_EQ(host["foo"], Json::parse("[1]"));
  EXPECT_EQ(host["guard"], Json::parse(R"({"fails": 0, "pending": false})"));

  WriteHostJson(failing);
  const HostRun forced = Run({.args = {"--safe-mode", "0"}, .kill_at = {}});
  EXPECT_EQ(forced.exit_code, 0) << forced.err();
  EXPECT_THAT(forced.lines, Contains("[host] 3 failed starts in a row: safe mode 2"))
      << forced.err();
  const Json forced_page = PageReport(forced);
  ASSERT_TRUE(forced_page.is_object()) << forced.err();
  EXPECT_EQ(forced_page["safeMode"], 0);
  EXPECT_EQ(forced_page["wire"], true);
}

// Runs killed after their first frame count as failed starts; their browsers go with them.
TEST_F(ProductRunTest, TwoKilledRunsGiveSafeModeOneAndTheThirdConfirms) {
  for (int i = 0; i < 2; ++i) {
    const HostRun killed = Run({.args = {}, .kill_at = [](const std::string& line) {
                                  return line.starts_with("[host] first frame");
                                }});
    EXPECT_EQ(killed.signal, SIGKILL) << killed.err();
  }
  const HostRun third = Run();
  EXPECT_EQ(third.exit_code, 0) << third.err();
  EXPECT_THAT(third.lines, Contains("[host] 2 failed starts in a row: safe mode 1")) << third.err();
  const Json page = PageReport(third);
  ASSERT_TRUE(page.is_object()) << third.err();
  EXPECT_EQ(page["safeMode"], 1);
  EXPECT_EQ(page["wire"], true);
  EXPECT_EQ(third.Count("[host] start ok (300 frames"), 1) << third.err();
  EXPECT_EQ(HostJsonNow()["guard"], Json::parse(R"({"fails": 0, "pending": false})"));
}

}  // namespace
}  // namespace zantrel_host

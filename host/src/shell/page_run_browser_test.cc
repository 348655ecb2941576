// Page runs of the built host end to end in a real headless browser: a page draws through the wire
// and ends the run by its result or by quitting; a page without the wire talks to the host bridge;
// a renderer or the browser killed under a run reloads the page or ends the run with 3; a script
// run trades messages with its overlay. Every run has a deadline that fails the test, and no
// process of its browser may outlive it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/src/product/crash_report.h"
#include "host/src/product/messages.h"
#include "host/src/product/product.h"
#include "host/src/shell/host_run_testing.h"
#include "platform/browser/testing/loopback_server.h"

extern char** environ;

namespace zantrel_host {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;

// Far beyond a run's length on a loaded machine; a run still going then has hung.
constexpr std::chrono::seconds kRunDeadline{240};

using host_run_testing::Descendants;
using host_run_testing::HostRun;
using host_run_testing::Processes;
using host_run_testing::ProcessesNaming;
using host_run_testing::ReadFile;

struct RunSpec {
  std::string exe = ZANTREL_TEST_HOST_EXE;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  // Sees each stderr line as it comes, with the host's pid.
  std::function<void(const std::string&, pid_t)> on_line;
};

// A folder of its own under the temporary folder: the page's files (the host serves the page
// under its working folder) and the browser's user data folder.
class PageRunTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() /
            ("zantrel_page_run_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    // A browser left behind by a failed run would hold its folder; end it with the test.
    for (pid_t pid : ProcessesNaming(root_.string())) ::kill(pid, SIGKILL);
    fs::remove_all(root_);
  }

  void WriteFile(const std::string& name, const std::string& text) {
    std::ofstream(root_ / name) << text;
  }
  void WritePage(const std::string& script, const std::string& name = "page.html") {
    WriteFile(name, "<!doctype html><canvas id=c width=64 height=32></canvas><script>" + script +
                        "</script>");
  }

  // Runs the host with "--wire page.html" and the spec's arguments.
  HostRun RunPage(RunSpec spec) {
    spec.args.insert(spec.args.begin(), {"--wire", "page.html"});
    return Run(std::move(spec));
  }

  // Runs the host in the test's folder with its own user data folder and waits for its end, at
  // most kRunDeadline: a run still going then is killed with its browser and fails the test.
  // Afterwards no process of the run's browser may be left.
  HostRun Run(RunSpec spec) {
    std::vector<std::string> argv = std::move(spec.args);
    argv.insert(argv.begin(), spec.exe);
    argv.insert(argv.end(), {"--hud-data", (root_ / "data").string()});
    HostRun run = host_run_testing::RunHostProcess({.argv = std::move(argv),
                                                    .env = std::move(spec.env),
                                                    .cwd = root_,
                                                    .out_file = root_ / "stdout.txt",
                                                    .on_line = std::move(spec.on_line),
                                                    .deadline = kRunDeadline});
    EXPECT_FALSE(run.timed_out) << "the run did not end within " << kRunDeadline.count()
                                << " s:\n" << run.err();
    // The browser's processes name the user data folder on their command lines.
    EXPECT_THAT(ProcessesNaming((root_ / "data").string()), testing::IsEmpty())
        << "processes of the run's browser outlived it";
    return run;
  }

  fs::path root_;
};

// The page's hello, which the host logs with the page's address.
constexpr std::string_view kHelloLine = "[host] wire: page \"https://game.zantrel.invalid/page.html\"";

// A page that gets a device, clears its canvas in three animation frames (red, green, blue), each
// presented through the wire, asks for a shot of the last one and then sends its result.
constexpr const char* kDrawingPage = R"(
const send = (data) => chrome.webview.postMessage({ t: "result", data });
(async () => {
  const adapter = await navigator.gpu.requestAdapter();
  const device = await adapter.requestDevice();
  const ctx = document.getElementById("c").getContext("webgpu");
  ctx.configure({ device, format: navigator.gpu.getPreferredCanvasFormat() });
  const colours = [[1, 0, 0, 1], [0, 1, 0, 1], [0, 0, 1, 1]];
  let n = 0;
  const frame = () => {
    if (n === 2) chrome.webview.postMessage({ t: "shot" });
    const encoder = device.createCommandEncoder();
    const pass = encoder.beginRenderPass({ colorAttachments: [{
      view: ctx.getCurrentTexture().createView(), loadOp: "clear", storeOp: "store",
      clearValue: colours[n] }] });
    pass.end();
    device.queue.submit([encoder.finish()]);
    requestAnimationFrame(++n < 3 ? frame
                                  : () => send({ presents: __zwire.frameStats.presents }));
  };
  requestAnimationFrame(frame);
})().catch((e) => send({ error: String(e && e.stack || e) }));
)";

// zantrel-host on the software Vulkan driver, so the shot holds the page's real pixels.
TEST_F(PageRunTest, APageThatDrawsThroughTheWireEndsWithItsResult) {
  WritePage(kDrawingPage);
  const auto check = [](const Json& result, const std::string& err) {
    EXPECT_EQ(result["page"], Json({{"presents", 3}})) << err;
    EXPECT_EQ(result["host"]["frames"], 3) << err;
    EXPECT_EQ(result["host"]["errors"], 0) << err;
    EXPECT_EQ(result["args"]["native"], false);
  };

  const fs::path out = root_ / "result.json";
  const fs::path shot = root_ / "shot.bmp";
  const HostRun to_file = RunPage({.exe = ZANTREL_HOST_EXE,
                                   .args = {"--out", out.string(), "--wire-shot", shot.string()}});
  EXPECT_EQ(to_file.exit_code, 0) << to_file.err();
  EXPECT_EQ(to_file.Count(kHelloLine), 1) << to_file.err();
  EXPECT_THAT(to_file.lines, Contains("[wire] shot: " + shot.string())) << to_file.err();
  EXPECT_EQ(to_file.out, "");
  const Json written = Json::parse(ReadFile(out), nullptr, false);
  ASSERT_TRUE(written.is_object()) << ReadFile(out) << to_file.err();
  check(written, to_file.err());
  // The third frame: 64 x 32 top-down rows of blue (B, G, R, 255) after the 54-byte header.
  const std::string bmp = ReadFile(shot);
  ASSERT_EQ(bmp.size(), 54u + 64 * 32 * 4) << to_file.err();
  for (size_t at = 54; at < bmp.size(); at += 4) {
    ASSERT_EQ(bmp.substr(at, 4), std::string("\xff\x00\x00\xff", 4)) << "at byte " << at;
  }

  // Without --out the result is the run's output.
  const HostRun to_stdout = RunPage({.exe = ZANTREL_HOST_EXE});
  EXPECT_EQ(to_stdout.exit_code, 0) << to_stdout.err();
  const Json printed = Json::parse(to_stdout.out, nullptr, false);
  ASSERT_TRUE(printed.is_object()) << to_stdout.out << to_stdout.err();
  check(printed, to_stdout.err());
}

// Quitting ends the run with 0; with --wire-console the page's console reaches stderr as escaped
// single lines.
TEST_F(PageRunTest, APageThatQuitsEndsTheRunWithZero) {
  WritePage("addEventListener('load', () => { console.log('two\\nlines', {a: 1}); host.quit(); });");
  const HostRun run = RunPage({.args = {"--wire-console"}});
  EXPECT_EQ(run.exit_code, 0) << run.err();
  EXPECT_EQ(run.Count(kHelloLine), 1) << run.err();
  EXPECT_THAT(run.lines, Contains(R"([page] two\nlines {"a":1})")) << run.err();
  EXPECT_EQ(run.out, "");
}

// The page's first load marks itself in its session storage (which outlives the renderer), then
// logs "armed", at which the test kills its renderers; the reloaded page quits.
constexpr const char* kReloadedPage = R"(
if (sessionStorage.getItem('loaded')) {
  host.quit();
} else {
  sessionStorage.setItem('loaded', '1');
  chrome.webview.postMessage({ t: 'log', m: 'armed' });
}
)";
constexpr std::string_view kArmedLine = "[page] armed";

// Kills the renderers under the host the first time `line` is the armed line.
struct RendererKiller {
  int killed = 0;
  void operator()(const std::string& line, pid_t host) {
    if (line != kArmedLine || killed > 0) return;
    for (pid_t renderer : Descendants(host, "--type=renderer")) {
      killed += ::kill(renderer, SIGKILL) == 0 ? 1 : 0;
    }
  }
};

TEST_F(PageRunTest, AKilledRendererIsReloadedAndThePageSaysHelloAgain) {
  WritePage(kReloadedPage);
  RendererKiller killer;
  const HostRun run = RunPage({.on_line = std::ref(killer)});
  ASSERT_GT(killer.killed, 0) << run.err();
  EXPECT_EQ(run.exit_code, 0) << run.err();
  EXPECT_EQ(run.Count("[host] WebView2 process failed: "), 1) << run.err();
  EXPECT_EQ(run.Count(kHelloLine), 2) << run.err();
}

TEST_F(PageRunTest, AKilledRendererWithOutEndsTheRunWithThree) {
  WritePage(kReloadedPage);
  const fs::path out = root_ / "result.json";
  RendererKiller killer;
  const HostRun run = RunPage({.args = {"--out", out.string()}, .on_line = std::ref(killer)});
  ASSERT_GT(killer.killed, 0) << run.err();
  EXPECT_EQ(run.exit_code, 3) << run.err();
  EXPECT_EQ(run.Count(kHelloLine), 1) << run.err();
  const Json written = Json::parse(ReadFile(out), nullptr, false);
  ASSERT_TRUE(written.is_object()) << ReadFile(out) << run.err();
  EXPECT_TRUE(written["error"].is_string()) << written.dump();
  EXPECT_EQ(written["failure"]["type"], "process-failed") << written.dump();
  EXPECT_EQ(written["failure"]["kind"], 1) << written.dump();
}

// A product run whose renderer fails again within 120 s of the reload it caused: no second
// reload; each failure leaves a "webview" report in the data folder's crash folder, the run ends
// with 3. The game page comes from a loopback server, the address product runs need.
TEST_F(PageRunTest, AProductRunsRendererFailingTwiceEndsTheRunWithThreeAndReports) {
  zplatform::browser::testing::LoopbackServer server;
  server.Add("/game.html", zplatform::browser::testing::HttpAnswer{
                               .body = "<!doctype html><script>chrome.webview.postMessage("
                                       "{ t: 'log', m: 'armed' });</script>"});
  const fs::path data = root_ / "product-data";
  int kills = 0, loads = 0;
  const HostRun run = Run({.args = {"--product", "--url", server.Origin() + "/game.html",
                                    "--no-launcher"},
                           .env = {{"ZANTREL_DATA", data.string()}},
                           .on_line = [&](const std::string& line, pid_t host) {
                             if (line != kArmedLine) return;
                             ++loads;
                             for (pid_t renderer : Descendants(host, "--type=renderer")) {
                               kills += ::kill(renderer, SIGKILL) == 0 ? 1 : 0;
                             }
                           }});
  EXPECT_EQ(loads, 2) << run.err();
  EXPECT_GE(kills, 2) << run.err();
  EXPECT_EQ(run.exit_code, 3) << run.err();
  EXPECT_EQ(run.Count("[host] WebView2 process failed: "), 2) << run.err();
  const std::vector<fs::path> reports = ListCrashFiles(data / "crashes", "json");
  ASSERT_EQ(reports.size(), 2u) << run.err();
  for (const fs::path& report : reports) {
    const Json json = Json::parse(ReadFile(report), nullptr, false);
    EXPECT_EQ(json["kind"], "webview") << json.dump();
    EXPECT_EQ(json["failure"]["type"], "process-failed") << json.dump();
    EXPECT_EQ(json["failure"]["kind"], 1) << json.dump();
  }
}

// The browser's own process killed: a failure no reload can mend, so the run ends with 3.
TEST_F(PageRunTest, AKilledBrowserEndsTheRunWithThree) {
  WritePage("chrome.webview.postMessage({ t: 'log', m: 'armed' });");
  const fs::path out = root_ / "result.json";
  int killed = 0;
  std::string browser_line;
  const HostRun run = RunPage({.args = {"--out", out.string()},
                               .on_line = [&](const std::string& line, pid_t host) {
                                 if (line != kArmedLine || killed > 0) return;
                                 // The browser is the host's only child that names the folder.
                                 for (pid_t pid : Descendants(host, "--user-data-dir=")) {
                                   if (Processes()[pid].parent != host) continue;
                                   browser_line = Processes()[pid].cmdline;
                                   killed += ::kill(pid, SIGKILL) == 0 ? 1 : 0;
                                 }
                               }});
  ASSERT_EQ(killed, 1) << run.err();
  // The switches the run announced reached the browser.
  const std::string announced = "[host] wire: WebView2 args: ";
  ASSERT_EQ(run.Count(announced), 1) << run.err();
  for (const std::string& line : run.lines) {
    if (!line.starts_with(announced)) continue;
    std::istringstream switches(line.substr(announced.size()));
    for (std::string one; switches >> one;) {
      EXPECT_THAT(browser_line + " ", HasSubstr(" " + one + " ")) << one;
    }
  }
  EXPECT_EQ(run.exit_code, 3) << run.err();
  const Json written = Json::parse(ReadFile(out), nullptr, false);
  ASSERT_TRUE(written.is_object()) << ReadFile(out) << run.err();
  EXPECT_EQ(written["failure"]["type"], "process-failed") << written.dump();
  EXPECT_EQ(written["failure"]["kind"], 0) << written.dump();
}

// Where a page without the wire reports a failed check: a popup the layer hands to the link
// policy, whose "system browser" is a stand-in on the run's PATH (it opens nothing). The run then
// cannot end by itself, so the test ends it.
constexpr std::string_view kVerdictLine = "[host] off-origin link -> system browser: https://verdict.invalid/";
constexpr const char* kVerdict = R"(
const fail = (why) => { window.open("https://verdict.invalid/?" + encodeURIComponent(why)); throw 0; };
const check = (ok, why) => { if (!ok) fail(why); };
)";

// Ends the run at the page's verdict line, keeping the verdict.
struct VerdictWatch {
  std::string verdict;
  void operator()(const std::string& line, pid_t host) {
    if (!line.starts_with(kVerdictLine) || !verdict.empty()) return;
    verdict = line;
    for (pid_t child : Descendants(host)) ::kill(child, SIGKILL);
    ::kill(host, SIGKILL);
  }
};

// A page without the wire: the bridge's members with the run's configuration, then the window
// state the host answers, a mode switch the page asks for and the state after it, then quit.
constexpr const char* kNativePage = R"(
const params = new URLSearchParams(location.search);
const want = params.get("v");
check(typeof __zwire === "undefined" && typeof __ZW_HOST === "undefined", "wire pieces in a native page");
check(host.version === want, "version " + host.version);
check(host.safeMode === 2, "safe mode " + host.safeMode);
// The product's GPU information, a copy at every call; "gpu" names the whole object expected.
const gpu = host.gpu();
check(gpu.safeMode === 2 && typeof gpu.name === "string" && gpu !== host.gpu(), "gpu " + JSON.stringify(gpu));
check(params.get("gpu") === null || JSON.stringify(gpu) === params.get("gpu"), "gpu " + JSON.stringify(gpu));
check(Array.isArray(host.crashes) && host.crashes.length === 0, "crashes " + JSON.stringify(host.crashes));
check(typeof host.quit === "function" && typeof host.crashAck === "function", "bridge functions");
// The host's first answer may come before or after this script runs.
const seen = [];
const step = (s) => {
  seen.push(s.mode);
  const state = JSON.stringify(s);
  check(s.monitor.w > 0 && s.monitor.h > 0 && s.modes.length > 0, "state " + state);
  check(JSON.stringify(host.window.state()) === state, "state() " + JSON.stringify(host.window.state()));
  if (seen.length === 1) {
    check(s.mode === "windowed", "first state " + state);
    host.window.set({ mode: "borderless" });
  } else {
    check(seen.join() === "windowed,borderless", "states " + seen.join());
    host.quit();
  }
};
host.window.onchange(step);
if (host.window.state() !== null) step(host.window.state());
)";

TEST_F(PageRunTest, ANativePageTalksToTheBridgeAndQuits) {
  const std::string version(HostVersion());
  std::string encoded;
  for (char c : version) encoded += c == '+' ? std::string("%2B") : std::string(1, c);
  WritePage(std::string(kVerdict) + kNativePage);
  fs::create_directories(root_ / "bin");
  WriteFile("bin/xdg-open", "#!/bin/sh\nexit 0\n");
  fs::permissions(root_ / "bin" / "xdg-open", fs::perms::owner_all);
  VerdictWatch watch;
  const HostRun run = Run({.args = {"--wire", "page.html?v=" + encoded, "--wire-native",
                                    "--safe-mode", "2"},
                           .env = {{"PATH", (root_ / "bin").string() + ":" + std::getenv("PATH")}},
                           .on_line = std::ref(watch)});
  EXPECT_EQ(watch.verdict, "") << run.err();
  EXPECT_EQ(run.exit_code, 0) << run.err();
  EXPECT_THAT(run.lines, Contains("[host] window borderless")) << run.err();
  // No wire: no hello, no adapter.
  EXPECT_EQ(run.Count("[host] wire: page "), 0) << run.err();
  EXPECT_EQ(run.Count("[wire] "), 0) << run.err();
}

// Every byte but letters and digits percent-encoded, for a query value.
std::string Escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      out += c;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      out += hex;
    }
  }
  return out;
}

// With no Vulkan driver (VK_DRIVER_FILES naming none) the run has no adapter: a --wire page is
// sent to the browser's own WebGPU in safe mode 2, with the GPU information of no adapter.
TEST_F(PageRunTest, APageWithoutAnAdapterKeepsTheBrowsersWebGpu) {
  const std::string version(HostVersion());
  std::string encoded;
  for (char c : version) encoded += c == '+' ? std::string("%2B") : std::string(1, c);
  const std::string no_gpu =
      R"({"vendor":0,"device":0,"subsys":0,"name":"","driver":"","driverNv":"",)"
      R"("featureLevel":"","rayQuery":false,"safeMode":2})";
  WritePage(std::string(kVerdict) + kNativePage);
  fs::create_directories(root_ / "bin");
  WriteFile("bin/xdg-open", "#!/bin/sh\nexit 0\n");
  fs::permissions(root_ / "bin" / "xdg-open", fs::perms::owner_all);
  const std::string none = (root_ / "no-such-driver.json").string();
  VerdictWatch watch;
  const HostRun run = Run({.exe = ZANTREL_HOST_EXE,
                           .args = {"--wire", "page.html?v=" + encoded + "&gpu=" + Escaped(no_gpu)},
                           .env = {{"PATH", (root_ / "bin").string() + ":" + std::getenv("PATH")},
                                   {"VK_DRIVER_FILES", none},
                                   {"VK_ICD_FILENAMES", none}},
                           .on_line = std::ref(watch)});
  EXPECT_EQ(watch.verdict, "") << run.err();
  EXPECT_EQ(run.exit_code, 0) << run.err();
  EXPECT_THAT(run.lines, Contains(std::string(msg::kNoUsableAdapter))) << run.err();
  EXPECT_EQ(run.Count("[host] gpu "), 0) << run.err();
  // --wire-native: no wire, and the browser keeps its WebGPU.
  EXPECT_EQ(run.Count("[host] wire: page "), 0) << run.err();
  const std::string announced = "[host] wire: WebView2 args: ";
  for (const std::string& line : run.lines) {
    if (line.starts_with(announced)) EXPECT_THAT(line, Not(HasSubstr("WebGPUService"))) << line;
  }
}

// A script run with an overlay: the overlay says it is ready, the script asks, the overlay answers,
// and the script ends the run with a code that tells what it heard.
TEST_F(PageRunTest, AScriptAndItsOverlayTradeMessages) {
  WriteFile("hud.html", R"(<!doctype html><script>
chrome.webview.addEventListener("message", (e) => {
  if (e.data.t === "ping") chrome.webview.postMessage({ t: "pong", n: e.data.n + 1 });
});
chrome.webview.postMessage({ t: "ready" });
</script>)");
  WriteFile("game.js", R"(
const heard = [];
host.ui.onmessage = (e) => {
  heard.push(e.data.t);
  if (e.data.t === "ready") {
    if (!host.ui.available || host.ui.post({ t: "ping", n: 41 }) !== true) host.exit(4);
  } else if (e.data.t === "pong") {
    host.exit(heard.join() === "ready,pong" && e.data.n === 42 ? 0 : 5);
  }
};
const frame = () => requestAnimationFrame(frame);
requestAnimationFrame(frame);
)");
  const HostRun run = Run({.args = {"game.js", "--swapchain", "own", "--hud", "hud.html"}});
  EXPECT_EQ(run.exit_code, 0) << run.err();
  EXPECT_EQ(run.Count("[host] HUD WebView2 ready in "), 1) << run.err();
}

}  // namespace
}  // namespace zantrel_host

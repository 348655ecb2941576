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

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

// Every live process: its parent and its command line (arguments joined by blanks).
struct ProcessInfo {
  pid_t parent = 0;
  std::string cmdline;
};
std::map<pid_t, ProcessInfo> Processes() {
  std::map<pid_t, ProcessInfo> all;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    ProcessInfo info;
    std::ifstream status(entry.path() / "status");
    bool zombie = false;
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("PPid:")) info.parent = std::stoi(line.substr(5));
      if (line.starts_with("State:")) zombie = line.find('Z') != std::string::npos;
    }
    if (zombie) continue;  // holds nothing
    info.cmdline = ReadFile(entry.path() / "cmdline");
    for (char& c : info.cmdline) c = c == '\0' ? ' ' : c;
    all[std::stoi(name)] = std::move(info);
  }
  return all;
}

// The live descendants of `root` whose command line holds `needle` (all of them for "").
std::vector<pid_t> Descendants(pid_t root, std::string_view needle = "") {
  std::map<pid_t, ProcessInfo> all = Processes();
  std::vector<pid_t> found;
  for (const auto& [pid, info] : all) {
    bool below = false;
    for (pid_t up = info.parent; up > 1 && !below; up = all.contains(up) ? all[up].parent : 0) {
      below = up == root;
    }
    if (below && info.cmdline.find(needle) != std::string::npos) found.push_back(pid);
  }
  return found;
}

// Live processes anywhere whose command line names `needle`.
std::vector<pid_t> ProcessesNaming(const std::string& needle) {
  std::vector<pid_t> found;
  for (const auto& [pid, info] : Processes()) {
    if (info.cmdline.find(needle) != std::string::npos) found.push_back(pid);
  }
  return found;
}

struct HostRun {
  int exit_code = -1;  // -1 when the process did not exit normally
  int signal = 0;
  bool timed_out = false;
  std::string out;
  std::vector<std::string> lines;  // stderr split at line feeds
  std::string err() const {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }
  int Count(std::string_view prefix) const {
    int n = 0;
    for (const std::string& line : lines) n += line.starts_with(prefix) ? 1 : 0;
    return n;
  }
};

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
    spec.args.insert(spec.args.begin(), spec.exe);
    spec.args.insert(spec.args.end(), {"--hud-data", (root_ / "data").string()});
    std::vector<char*> argv;
    for (std::string& a : spec.args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view var(*e);
      if (var.starts_with("ZANTREL_") || spec.env.contains(std::string(var.substr(0, var.find('='))))) {
        continue;
      }
      env.emplace_back(var);
    }
    env.emplace_back("ZANTREL_CROSS=0");
    for (const auto& [name, value] : spec.env) env.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    HostRun run;
    int err_pipe[2];
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return run;
    }
    const fs::path out_file = root_ / "stdout.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, root_.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(err_pipe[1]);
    if (rc != 0) {
      ::close(err_pipe[0]);
      ADD_FAILURE() << "spawn " << argv[0] << ": " << std::strerror(rc);
      return run;
    }
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const int err_fd = err_pipe[0];
    ::fcntl(err_fd, F_SETFL, ::fcntl(err_fd, F_GETFL) | O_NONBLOCK);

    std::string pending;
    // Reads what the pipe holds now; false at its end.
    const auto read_lines = [&] {
      char buf[4096];
      for (;;) {
        const ssize_t n = ::read(err_fd, buf, sizeof buf);
        if (n == 0) return false;
        if (n < 0) return errno == EINTR || errno == EAGAIN;
        pending.append(buf, static_cast<size_t>(n));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
          run.lines.push_back(pending.substr(0, nl));
          pending.erase(0, nl + 1);
          if (spec.on_line) spec.on_line(run.lines.back(), pid);
        }
      }
    };
    // The host's end, not the pipe's, ends the wait: a process that kept the pipe open past the
    // host (none should) must not hang the test.
    const auto deadline = std::chrono::steady_clock::now() + kRunDeadline;
    bool exited = false, pipe_open = true;
    while (!exited) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd fds[2] = {{pidfd, POLLIN, 0}, {pipe_open ? err_fd : -1, POLLIN, 0}};
      const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
      if (ready < 0 && errno != EINTR) break;
      if (fds[1].revents != 0) pipe_open = read_lines();
      exited = fds[0].revents != 0;
    }
    if (!exited) {
      run.timed_out = true;
      for (pid_t child : Descendants(pid)) ::kill(child, SIGKILL);
      ::kill(pid, SIGKILL);
    }
    if (pipe_open) read_lines();
    if (!pending.empty()) run.lines.push_back(pending);
    ::close(err_fd);
    ::close(pidfd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    run.out = ReadFile(out_file);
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

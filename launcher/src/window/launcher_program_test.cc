// zantrel-launcher-test as outside checks drive it: without a display (the headless window kind)
// and on an Xvfb of the test's own, with real input from xdotool. The pages come from a loopback
// server in the test and tell it what happened through fetches. Every wait is on a condition
// with a generous bound; nothing asserts on timing.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/browser/testing/browser_fixture.h"
#include "platform/browser/testing/loopback_server.h"
#include "platform/window/testing/x11_probe.h"
#include "platform/window/testing/xvfb_server.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
namespace zbt = zplatform::browser::testing;
using namespace std::chrono_literals;
using zplatform::window::testing::RunTool;
using zplatform::window::testing::RunToolOutput;
using zplatform::window::testing::SendDeleteWindow;
using zplatform::window::testing::XvfbServer;

constexpr auto kPatience = 90s;

// A page answer, and the empty answer of a report.
zbt::HttpAnswer Html(std::string body) {
  zbt::HttpAnswer answer;
  answer.body = std::move(body);
  return answer;
}
zbt::HttpAnswer NoContent() {
  zbt::HttpAnswer answer;
  answer.status = 204;
  return answer;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class LauncherProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Add("/report", [this](const zbt::HttpRequest& request) {
      std::lock_guard lock(mu_);
      reports_.push_back(request.path.substr(request.path.find('?') + 1));
      return NoContent();
    });
  }

  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  void ServeLauncher(const std::string& head, const std::string& body) {
    server_.Add("/game/launcher/",
                Html("<!doctype html><head>" + head +
                     "<script>const report = (t) => fetch('/report?' + t);</script></head><body>" +
                     body + "</body>"));
  }

  // Starts the program; `display` empty runs it without one.
  void Launch(std::vector<std::string> extra, const std::string& display = "") {
    std::vector<std::string> args = {ZANTREL_LAUNCHER_TEST_EXE, "--url",
                                     server_.Origin() + "/game/launcher/", "--data",
                                     folder_.path(),
                                     "--args", "--disable-features=WebGPUService"};
    args.insert(args.end(), extra.begin(), extra.end());
    const fs::path out_path = fs::path(folder_.path()) / "stdout";
    const fs::path err_path = fs::path(folder_.path()) / "stderr";
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(err, 2);
      if (display.empty()) {
        unsetenv("DISPLAY");
      } else {
        setenv("DISPLAY", display.c_str(), 1);
      }
      setenv("ZANTREL_PRIO", "0", 1);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }

  bool Until(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < give_up) {
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return done();
  }

  // The program's one line, once it has exited 0.
  std::string Outcome() {
    std::optional<int> code;
    Until([&] {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
      pid_ = -1;
      code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return true;
    });
    EXPECT_EQ(code, 0) << Stderr();
    return ReadFile(fs::path(folder_.path()) / "stdout");
  }
  std::string Stderr() const { return ReadFile(fs::path(folder_.path()) / "stderr"); }
  bool Reported(const std::string& text) {
    std::lock_guard lock(mu_);
    return std::find(reports_.begin(), reports_.end(), text) != reports_.end();
  }

  zbt::TempFolder folder_;
  zbt::LoopbackServer server_;
  pid_t pid_ = -1;
  std::mutex mu_;
  std::vector<std::string> reports_;  // guarded by mu_
};

TEST_F(LauncherProgramTest, WithoutADisplayEveryOutcomeIsPrinted) {
  struct Case {
    std::string script;
    std::vector<std::string> options;
    std::string display;
    std::string expected;
  };
  const Case cases[] = {
      {"host.launcher.play({mode: 'full', safe: true});", {}, "", "play fullscreen=1 safe=1\n"},
      {"host.launcher.play({mode: 'win', safe: 0});", {"--fullscreen"}, "",
       "play fullscreen=0 safe=0\n"},
      {"host.launcher.close();", {}, "", "closed\n"},
      // The page shows "installing", then the launcher hands over.
      {"", {"--installing", "9.9.9"}, "", "update-downloaded\n"},
      // A display that is named but cannot be opened is an error, not a run without a window.
      {"host.launcher.play();", {}, ":65000", "error: CreateWindowExW: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script + (c.options.empty() ? "" : " " + c.options[0]) + " " + c.display);
    ServeLauncher("", "<script>" + c.script + "</script>");
    Launch(c.options, c.display);
    EXPECT_THAT(Outcome(), ::testing::StartsWith(c.expected)) << Stderr();
  }
}

class LauncherXvfbTest : public LauncherProgramTest {
 protected:
  void SetUp() override {
    if (!XvfbServer::Available()) GTEST_SKIP() << "Xvfb is not installed: no X11 window tests";
    LauncherProgramTest::SetUp();
    auto server = XvfbServer::Start(1920, 1080);
    ASSERT_TRUE(server.ok()) << server.error().Text();
    xvfb_ = std::move(server).value();
  }
  void TearDown() override {
    LauncherProgramTest::TearDown();
    xvfb_.reset();
  }

  std::vector<std::string> X(std::vector<std::string> args) {
    args.insert(args.begin(), {"env", "DISPLAY=" + xvfb_->display()});
    return args;
  }
  // The window named `title`, once it is there.
  std::string FindWindow(const std::string& title) {
    auto found = RunToolOutput(X({"timeout", "60", "xdotool", "search", "--sync", "--name",
                                 "^" + title + "$"}));
    if (!found.ok() || found.value().empty()) return {};
    return found.value().substr(0, found.value().find('\n'));
  }
  std::string Geometry(const std::string& xid) {
    auto text = RunToolOutput(X({"xdotool", "getwindowgeometry", xid}));
    return text.ok() ? text.value() : std::string();
  }
  std::string Focused() {
    auto text = RunToolOutput(X({"xdotool", "getwindowfocus"}));
    return text.ok() ? text.value().substr(0, text.value().find('\n')) : std::string();
  }

  std::unique_ptr<XvfbServer> xvfb_;
};

TEST_F(LauncherXvfbTest, TheWindowIsCentredTitledAndTypingReachesThePageField) {
  ServeLauncher("<title>Launcher Xvfb</title>",
                "<input id='i' autofocus><script>"
                "const i = document.getElementById('i');"
                // The browser applies autofocus at a later rendering update, which a loaded
                // machine can put after the keys: the field takes the focus before the report.
                "addEventListener('load', () => { i.focus(); report('loaded'); });"
                // Play ends the launcher and its browser: it waits until every report before
                // it has been answered, or a loaded machine loses the ones still in flight.
                "let sent = Promise.resolve();"
                "i.addEventListener('input', (e) => {"
                "  const v = i.value;"
                "  const back = e.inputType === 'deleteContentBackward';"
                "  sent = sent.then(() => report('v=' + v)).then(() => {"
                "    if (back && v === 'ab') host.launcher.play({mode: 'win'});"
                "  });"
                "});</script>");
  Launch({}, xvfb_->display());
  const std::string xid = FindWindow("Launcher Xvfb");
  ASSERT_FALSE(xid.empty()) << Stderr();
  // Undecorated 1280 x 720 in the middle of the 1920 x 1080 screen (no panels without a window
  // manager).
  const std::string geometry = Geometry(xid);
  EXPECT_THAT(geometry, ::testing::HasSubstr("Position: 320,180"));
  EXPECT_THAT(geometry, ::testing::HasSubstr("Geometry: 1280x720"));

  // Without a window manager the test gives the focus; the keyboard is then the page's.
  ASSERT_TRUE(Until([&] { return Reported("loaded"); })) << Stderr();
  ASSERT_EQ(RunTool(X({"xdotool", "windowfocus", "--sync", xid})), 0);
  ASSERT_EQ(RunTool(X({"xdotool", "key", "a", "b", "c", "BackSpace"})), 0);
  EXPECT_EQ(Outcome(), "play fullscreen=0 safe=0\n");
  EXPECT_TRUE(Reported("v=abc"));
}

TEST_F(LauncherXvfbTest, ABackgroundRunTakesNoFocusAndClosesFromTheWindowManager) {
  ServeLauncher("<title>Launcher Background</title>", "<script>report('loaded');</script>");
  const std::string before = Focused();
  Launch({"--background"}, xvfb_->display());
  const std::string xid = FindWindow("Launcher Background");
  ASSERT_FALSE(xid.empty()) << Stderr();
  ASSERT_TRUE(Until([&] { return Reported("loaded"); })) << Stderr();
  EXPECT_NE(Focused(), xid);
  EXPECT_EQ(Focused(), before);
  ASSERT_TRUE(SendDeleteWindow(xvfb_->display(), std::stoull(xid)));
  EXPECT_EQ(Outcome(), "closed\n");
}

}  // namespace
}  // namespace launcher

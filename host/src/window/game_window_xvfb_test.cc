// The built executable on an Xvfb of the test's own: the real game window (title, client size,
// Alt+Enter to borderless and back) and real input injected through XTEST with xdotool, which
// reaches the script as the event objects of its `host.on*` handlers, the pointer lock giving
// raw motion. Xvfb has no window manager, so the test gives the window the focus itself. Every
// wait is on a condition with a generous bound; nothing asserts on timing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/testing/x11_probe.h"
#include "platform/window/testing/xvfb_server.h"

namespace zantrel_host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using zplatform::window::testing::RunTool;
using zplatform::window::testing::RunToolOutput;
using zplatform::window::testing::SendDeleteWindow;
using zplatform::window::testing::XvfbServer;

constexpr auto kPatience = 60s;

// Records what the handlers see; L locks the pointer, Escape ends the run with the record. Its
// signals go to stderr, which is not buffered.
constexpr const char* kScript = R"JS(
const seen = [];
const record = (e) => { seen.push(e); };
host.onpointerdown = record;
host.onpointerup = record;
host.onwheel = record;
host.onkeyup = record;
host.onpointermove = (e) => { if (e.locked) seen.push(e); };
host.onkeydown = (e) => {
  seen.push(e);
  if (e.code === "KeyL") host.lockPointer();
  if (e.code === "Escape") {
    host.writeResult(JSON.stringify(seen));
    host.exit(0);
  }
};
let locked = false;
function frame() {
  if (host.pointerLocked && !locked) {
    locked = true;
    console.error("locked");
  }
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
console.error("ready");
)JS";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class GameWindowXvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XvfbServer::Available()) GTEST_SKIP() << "Xvfb is not installed: no X11 window tests";
    auto server = XvfbServer::Start(1280, 720);
    ASSERT_TRUE(server.ok()) << server.error().Text();
    server_ = std::move(server).value();
    setenv("DISPLAY", server_->display().c_str(), 1);
    dir_ = fs::temp_directory_path() /
           ("zantrel-window-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    std::ofstream(dir_ / "input.js") << kScript;
  }

  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    server_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  void Launch(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {ZANTREL_HOST_EXE, (dir_ / "input.js").string(), "--out",
                                     (dir_ / "out.json").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      const int out = open((dir_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(err, 2);
      setenv("ZANTREL_PRIO", "0", 1);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }

  // Polls `done` until it holds; false when the host ended or the patience ran out.
  bool Until(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < give_up) {
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return done();
  }

  std::string Stderr() const { return ReadFile(dir_ / "stderr"); }

  std::optional<int> WaitExit() {
    std::optional<int> code;
    Until([&] {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
      pid_ = -1;
      code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return true;
    });
    return code;
  }

  std::string Geometry(const std::string& xid) {
    auto text = RunToolOutput({"xdotool", "getwindowgeometry", xid});
    return text.ok() ? text.value() : std::string();
  }

  std::unique_ptr<XvfbServer> server_;
  fs::path dir_;
  pid_t pid_ = -1;
};

TEST_F(GameWindowXvfbTest, RealInputReachesTheScriptAsEventObjects) {
  Launch({"--size", "640x480", "--swapchain", "own"});
  ASSERT_TRUE(Until([&] { return Stderr().find("ready") != std::string::npos; })) << Stderr();

  auto found =
      RunToolOutput({"timeout", "30", "xdotool", "search", "--sync", "--name", "^Quillane$"});
  ASSERT_TRUE(found.ok() && !found.value().empty()) << Stderr();
  const std::string xid = found.value().substr(0, found.value().find('\n'));
  ASSERT_EQ(RunTool({"xdotool", "windowfocus", "--sync", xid}), 0);
  EXPECT_NE(Geometry(xid).find("Geometry: 640x480"), std::string::npos) << Geometry(xid);

  // Buttons, the wheel and keys, through XTEST as a user's would arrive.
  ASSERT_EQ(RunTool({"xdotool", "mousemove", "--window", xid, "100", "50"}), 0);
  ASSERT_EQ(RunTool({"xdotool", "click", "1", "click", "3", "click", "4"}), 0);
  ASSERT_EQ(RunTool({"xdotool", "key", "a", "shift+b"}), 0);

  // Alt+Enter goes borderless over the whole screen and back; the script never sees it.
  ASSERT_EQ(RunTool({"xdotool", "key", "alt+Return"}), 0);
  EXPECT_TRUE(Until([&] { return Geometry(xid).find("Geometry: 1280x720") != std::string::npos; }))
      << Geometry(xid);
  ASSERT_EQ(RunTool({"xdotool", "key", "alt+Return"}), 0);
  EXPECT_TRUE(Until([&] { return Geometry(xid).find("Geometry: 640x480") != std::string::npos; }))
      << Geometry(xid);

  // The pointer lock: then motion arrives raw.
  ASSERT_EQ(RunTool({"xdotool", "windowfocus", "--sync", xid}), 0);
  ASSERT_EQ(RunTool({"xdotool", "key", "l"}), 0);
  ASSERT_TRUE(Until([&] { return Stderr().find("locked") != std::string::npos; })) << Stderr();
  ASSERT_EQ(RunTool({"xdotool", "mousemove_relative", "--", "7", "5"}), 0);
  ASSERT_EQ(RunTool({"xdotool", "key", "Escape"}), 0);

  EXPECT_EQ(WaitExit(), 0) << Stderr();
  const std::string err = Stderr();
  EXPECT_NE(err.find("[host] window borderless\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[host] window windowed\n"), std::string::npos) << err;

  const Json seen = Json::parse(ReadFile(dir_ / "out.json"));
  std::vector<std::string> got;
  Json locked_move;
  for (const auto& e : seen) {
    const std::string type = e["type"];
    if (type == "pointermove") {
      locked_move = e;
      continue;
    }
    std::string line = type;
    if (e.contains("code"))
      line += " " + e["code"].get<std::string>() + " " + e["key"].get<std::string>();
    if (e.contains("button")) {
      line += " " + std::to_string(e["button"].get<int>()) + " " +
              std::to_string(e["buttons"].get<int>()) + " at " +
              std::to_string(e["x"].get<double>()) + "," + std::to_string(e["y"].get<double>());
    }
    if (e.contains("deltaY")) line += " " + std::to_string(e["deltaY"].get<double>());
    got.push_back(line);
  }
  const std::vector<std::string> want = {
      "pointerdown 0 1 at 100.000000,50.000000",
      "pointerup 0 0 at 100.000000,50.000000",
      "pointerdown 2 4 at 100.000000,50.000000",
      "pointerup 2 0 at 100.000000,50.000000",
      "wheel -120.000000",
      "keydown KeyA a",
      "keyup KeyA a",
      "keydown ShiftLeft Shift",
      "keydown KeyB B",
      // xdotool lets the modifier go first; the release still names the capital it typed.
      "keyup ShiftLeft Shift",
      "keyup KeyB B",
      // Alt+Enter twice: the Alt keys are delivered, the Enter presses are not.
      "keydown AltLeft Alt",
      "keyup AltLeft Alt",
      "keyup Enter Enter",
      "keydown AltLeft Alt",
      "keyup AltLeft Alt",
      "keyup Enter Enter",
      "keydown KeyL l",
      "keyup KeyL l",
      "keydown Escape Escape",
  };
  EXPECT_EQ(got, want);
  ASSERT_TRUE(locked_move.is_object()) << seen.dump();
  EXPECT_EQ(locked_move["locked"], true);
  EXPECT_NE(locked_move["movementX"].get<double>(), 0.0);
}

TEST_F(GameWindowXvfbTest, ClosingTheWindowEndsTheRunWithCodeZero) {
  Launch({"--size", "320x240"});
  ASSERT_TRUE(Until([&] { return Stderr().find("ready") != std::string::npos; })) << Stderr();
  auto found =
      RunToolOutput({"timeout", "30", "xdotool", "search", "--sync", "--name", "^Quillane$"});
  ASSERT_TRUE(found.ok() && !found.value().empty()) << Stderr();
  const std::string xid = found.value().substr(0, found.value().find('\n'));
  ASSERT_TRUE(SendDeleteWindow(server_->display(), std::stoull(xid)));
  EXPECT_EQ(WaitExit(), 0) << Stderr();
}

}  // namespace
}  // namespace zantrel_host

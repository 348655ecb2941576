/*
 * Runs the host program against a private X server and lets a test drive and observe it. SetUp
 * starts the server, points DISPLAY at it and makes the test's folder; Launch then forks the host
 * with that folder as its working directory. From there the test reads stderr back from a file,
 * sends input through xdotool and compares pixels read from the server. Launch has to come before
 * the calls that wait for the host, and pid_ returns to -1 once WaitExit has reaped it.
 */
#include "host/src/hosting/testing/host_xvfb_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "platform/present/testing/x11_readback.h"

namespace zantrel_host::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zplatform::window::testing::RunTool;
using zplatform::window::testing::RunToolOutput;
using zplatform::window::testing::XvfbServer;

// An upper bound, not a delay: Until returns as soon as its condition holds.
constexpr auto kPatience = 90s;

// A file that cannot be opened reads as empty text, so polling may begin before the host's output
// file exists.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The look's colours, most frequent first: "FFFFFF x 28800, 00FF00 x 4800, ...".
std::string ColourSummary(const std::vector<uint32_t>& pixels) {
  std::map<uint32_t, size_t> counts;
  for (uint32_t pixel : pixels) ++counts[pixel];
  std::vector<std::pair<uint32_t, size_t>> ranked(counts.begin(), counts.end());
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string text;
  constexpr size_t kShown = 6;
  for (size_t i = 0; i < ranked.size() && i < kShown; ++i) {
    // Six hex digits and the terminator take 7 of the 8 bytes.
    char colour[8];
    std::snprintf(colour, sizeof colour, "%06X", ranked[i].first);
    if (!text.empty()) text += ", ";
    text += std::string(colour) + " x " + std::to_string(ranked[i].second);
  }
  // With nine colours, six are listed and the text ends in ", 3 more colours".
  if (ranked.size() > kShown) text += ", " + std::to_string(ranked.size() - kShown) + " more colours";
  return text.empty() ? "no pixels" : text;
}

}  // namespace

void HostXvfbTest::SetUp() {
  // A skip in SetUp also keeps the test body from running.
  if (!XvfbServer::Available()) GTEST_SKIP() << "Xvfb is not installed: no X11 window tests";
  auto server = XvfbServer::Start(1280, 720);
  ASSERT_TRUE(server.ok()) << server.error().Text();
  server_ = std::move(server).value();
  // For the host and for xdotool.
  setenv("DISPLAY", server_->display().c_str(), 1);
  // The process id and the test name keep the folders of test processes running side by side
  // apart. A leftover from an earlier process with the same id is removed first.
  dir_ = fs::temp_directory_path() /
         ("zantrel-host-xvfb-" + std::to_string(getpid()) + "-" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(dir_);
  fs::create_directories(dir_);
}

void HostXvfbTest::TearDown() {
  // Positive only while a launched host has not been reaped. The wait after the kill keeps it from
  // staying behind as a zombie, and it ends before its X server does.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // The browser runs in a process group of its own; the host's end closes its pipe, which ends
  // it. Waiting for the data folder's lock to go is not needed: each test has its own folder.
  server_.reset();
  // The overload with an error code does not throw, so a folder that cannot be removed completely
  // does not fail the test.
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

void HostXvfbTest::WriteFile(const std::string& name, const std::string& text) const {
  std::ofstream(dir_ / name) << text;
}

// The child changes directory before execv, so a relative `exe` is resolved from the test's
// folder, not from where the test was started.
void HostXvfbTest::Launch(const std::string& exe, std::vector<std::string> args) {
  args.insert(args.begin(), exe);
  args.insert(args.end(), {"--hud-data", (dir_ / "data").string()});
  pid_ = fork();
  ASSERT_GE(pid_, 0);
  if (pid_ == 0) {
    // The child leaves through _exit, which skips the exit handlers and stream buffers it copied
    // from the test process. Code 126 means the folder could not be entered and 127 that execv
    // failed; WaitExit passes both on.
    if (chdir(dir_.c_str()) != 0) _exit(126);
    const int out = open((dir_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    setenv("ZANTREL_PRIO", "0", 1);
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which stay in place until execv replaces the
    // process.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
}

bool HostXvfbTest::Until(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < give_up) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One more look after the deadline, for a condition that came true during the last sleep.
  return done();
}

std::string HostXvfbTest::Stderr() const { return ReadFile(dir_ / "stderr"); }

std::vector<std::string> HostXvfbTest::Lines() const {
  std::vector<std::string> lines;
  std::istringstream in(Stderr());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Compares whole lines, not parts of them, and reads the file anew on each call.
bool HostXvfbTest::HasLine(const std::string& wanted) const {
  const auto all = Lines();
  return std::find(all.begin(), all.end(), wanted) != all.end();
}

size_t HostXvfbTest::CountLines(const std::string& wanted) const {
  const auto all = Lines();
  return static_cast<size_t>(std::count(all.begin(), all.end(), wanted));
}

std::string HostXvfbTest::GameWindow() {
  // With --sync the search waits until such a window appears; `timeout` ends that wait after 30
  // seconds, and the result is then an empty id.
  auto found =
      RunToolOutput({"timeout", "30", "xdotool", "search", "--sync", "--name", "^Quillane$"});
  if (!found.ok() || found.value().empty()) return {};
  // The search may print several ids, one per line; the first is used.
  const std::string xid = found.value().substr(0, found.value().find('\n'));
  EXPECT_EQ(RunTool({"xdotool", "windowfocus", "--sync", xid}), 0);
  return xid;
}

void HostXvfbTest::Click(const std::string& xid, int x, int y) {
  // The coordinates are relative to the window. Move and click go in one xdotool call, so the
  // click lands where the pointer was just put.
  ASSERT_EQ(RunTool({"xdotool", "mousemove", "--window", xid, std::to_string(x),
                     std::to_string(y), "click", "1"}),
            0);
}

void HostXvfbTest::Keys(const std::vector<std::string>& keys) {
  std::vector<std::string> args = {"xdotool", "key"};
  args.insert(args.end(), keys.begin(), keys.end());
  ASSERT_EQ(RunTool(args), 0);
}

std::string HostXvfbTest::Geometry(const std::string& xid) {
  auto text = RunToolOutput({"xdotool", "getwindowgeometry", xid});
  return text.ok() ? text.value() : std::string();
}

std::optional<int> HostXvfbTest::WaitExit() {
  std::optional<int> code;
  Until([&] {
    int status = 0;
    // With WNOHANG waitpid returns 0 while the host is still running, so this polls instead of
    // blocking.
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    // Forgets the reaped process, so TearDown does not signal an id the system may have given to
    // another one.
    pid_ = -1;
    code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
  });
  return code;
}

std::string HostXvfbTest::AwaitPixels(
    const std::string& xid, uint32_t width, uint32_t height,
    const std::function<uint32_t(uint32_t x, uint32_t y)>& expected, int tolerance) {
  // `xid` must be a decimal window id. stoull throws on the empty string GameWindow returns when
  // no window came, so rule that out first.
  const uint64_t window = std::stoull(xid);
  std::string wrong;
  std::vector<uint32_t> last;
  const bool met = Until([&] {
    auto pixels = zpresent::testing::ReadWindowPixels(server_->display(), window, width, height);
    // A failed read counts as not ready yet. Its text becomes the result only if no later look
    // replaces it.
    if (!pixels.ok()) {
      wrong = pixels.error().Text();
      return false;
    }
    // Kept outside the lambda for the colour summary of a look that never matched.
    last = std::move(pixels).value();
    wrong = zpresent::testing::FirstWrongPixel(last, width, height, expected, tolerance);
    return wrong.empty();
  });
  if (met) return wrong;
  // A look that never came right says more than its first wrong pixel: what the whole window
  // held and which windows bore the game's title.
  auto titled = RunToolOutput({"xdotool", "search", "--name", "^Quillane$"});
  std::string windows = titled.ok() ? titled.value() : std::string("none");
  // Puts the ids on one line, so the whole message stays on one.
  std::replace(windows.begin(), windows.end(), '\n', ' ');
  return wrong + "; the last look held " + ColourSummary(last) + "; windows titled so: " +
         windows;
}

}  // namespace zantrel_host::testing

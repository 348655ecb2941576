// The three examples run through the built zantrel-host on the software Vulkan driver: headless
// (no DISPLAY: the own swapchain's headless target) in the three present modes, and in a window
// of an Xvfb of the test's own through both present kinds, where the window's pixels are checked.
// Each run writes its result (--out): the frame count and the present statistics.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "examples/x11_window_find.h"
#include "platform/present/testing/x11_readback.h"
#include "platform/window/testing/x11_probe.h"
#include "platform/window/testing/xvfb_server.h"

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace zantrel_examples {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// These must match the "--size 320x240" arguments below: the pixel checks index their arrays with
// them.
constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 240;
// The host's window title.
constexpr std::string_view kWindowTitle = "Quillane";

// A file that cannot be opened reads as an empty string, so callers may ask for output that does
// not exist yet.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One run of the host, its output in files of a folder of its own.
class HostProcess {
 public:
  // `display`: the DISPLAY to give it, or empty for none.
  HostProcess(const std::vector<std::string>& args, const std::string& display,
              const std::vector<std::string>& extra_env = {}) {
    // The process id keeps test processes that run at the same time apart, and the counter does so
    // for several runs within one process. Removing the folder first clears what an earlier
    // process with the same id may have left.
    dir_ = fs::temp_directory_path() /
           ("zantrel-examples-" + std::to_string(::getpid()) + "-" + std::to_string(next_++));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::vector<std::string> argv = {ZANTREL_HOST_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--out");
    argv.push_back(result_path().string());
    std::vector<std::string> env;
    // The inherited variables are copied except those that would steer the host, so a DISPLAY in
    // the developer's shell cannot turn a headless run into a windowed one.
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view var(*e);
      if (var.starts_with("DISPLAY=") || var.starts_with("ZANTREL_") ||
          var.starts_with("KESTRINE_")) {
        continue;
      }
      env.emplace_back(var);
    }
    if (!display.empty()) env.push_back("DISPLAY=" + display);
    // Added after the filter, so a test can still pass a ZANTREL_ variable of its own.
    env.insert(env.end(), extra_env.begin(), extra_env.end());

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output goes to files, not pipes: nothing drains a pipe while the test polls, and a full one
    // would block the host. The path string is a temporary, which is fine because addopen copies
    // it.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (dir_ / "stdout").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir_ / "stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Changes the folder of the child only; the relative script paths from ExamplePath resolve
    // against it.
    posix_spawn_file_actions_addchdir_np(&actions, ZANTREL_SOURCE_DIR);
    // The arrays point into the strings of argv and env, so both vectors must be complete by now
    // and stay unchanged until the spawn. Each array ends with a null pointer, as exec requires.
    std::vector<char*> args_c;
    for (auto& a : argv) args_c.push_back(a.data());
    args_c.push_back(nullptr);
    std::vector<char*> env_c;
    for (auto& e : env) env_c.push_back(e.data());
    env_c.push_back(nullptr);
    // posix_spawn returns an error number instead of setting errno, so zero is the only success,
    // and pid_ has a meaning only then.
    started_ = posix_spawn(&pid_, args_c[0], &actions, nullptr, args_c.data(), env_c.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~HostProcess() {
    // Once the process has been reaped, its id may belong to another one, so the signal is sent
    // only while exited_ is false. Waiting after the kill avoids a zombie and makes sure that the
    // host no longer writes into the folder removed next.
    if (started_ && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  bool started() const { return started_; }
  // The exit code once the process ended within `patience`; -1 otherwise (or on a signal).
  int Wait(std::chrono::seconds patience) {
    // Polls every 20 ms instead of blocking, so that the deadline holds. On a timeout the process
    // keeps running, and the destructor kills it; after an exit, further calls return the stored
    // code.
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (!exited_) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exited_ = true;
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      if (std::chrono::steady_clock::now() > give_up) return -1;
      std::this_thread::sleep_for(20ms);
    }
    return exit_code_;
  }
  // Asking may reap the process, and an exit status can be collected only once. It is therefore
  // stored here, and a later Wait returns it without calling waitpid again.
  bool running() {
    if (exited_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return false;
    }
    return true;
  }

  fs::path result_path() const { return dir_ / "result.json"; }
  std::string err() const { return ReadFile(dir_ / "stderr"); }
  nlohmann::json Result() const {
    // With exceptions off, a missing or half-written file gives a discarded value whose
    // is_object() is false. The window test relies on this while the host is still running.
    return nlohmann::json::parse(ReadFile(result_path()), nullptr, /*allow_exceptions=*/false);
  }

 private:
  static inline int next_ = 0;
  fs::path dir_;
  pid_t pid_ = 0;
  bool started_ = false;
  bool exited_ = false;
  int exit_code_ = -1;
};

std::string ExamplePath(const std::string& example) { return "examples/" + example + ".js"; }

// What every finished run's result and messages show.
void ExpectCleanResult(const HostProcess& run, const std::string& example, uint64_t frames) {
  const nlohmann::json result = run.Result();
  // value() throws on anything but an object, so this assertion has to stop the function before
  // the checks below.
  ASSERT_TRUE(result.is_object()) << ReadFile(run.result_path()) << "\n" << run.err();
  EXPECT_EQ(result.value("example", ""), example);
  // Zero stands for a count the caller cannot know, as in the window test, where timing decides
  // it; then at least one frame is required.
  if (frames > 0) {
    EXPECT_EQ(result.value("frames", uint64_t{0}), frames);
  } else {
    EXPECT_GT(result.value("frames", uint64_t{0}), 0u);
  }
  EXPECT_TRUE(result.contains("present")) << result.dump();
  const std::string err = run.err();
  EXPECT_EQ(err.find("WebGPU error"), std::string::npos) << err;
  EXPECT_EQ(err.find("present failed"), std::string::npos) << err;
}

// ---- headless ----------------------------------------------------------------------------------

struct HeadlessCase {
  const char* example;
  const char* present;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// HeadlessCase.
void PrintTo(const HeadlessCase& c, std::ostream* os) { *os << c.example << " " << c.present; }

class HeadlessExampleTest : public ::testing::TestWithParam<HeadlessCase> {};

TEST_P(HeadlessExampleTest, RunsItsFramesThroughTheOwnSwapchain) {
  const HeadlessCase& c = GetParam();
  constexpr uint64_t kFrames = 12;
  HostProcess run({ExamplePath(c.example), "--frames", std::to_string(kFrames), "--present",
                   c.present, "--size", "320x240"},
                  "");
  ASSERT_TRUE(run.started());
  // The frame limit lets the host end by itself; a crash by signal and a timeout both show up here
  // as -1.
  ASSERT_EQ(run.Wait(120s), 0) << run.err();
  ExpectCleanResult(run, c.example, kFrames);
  // Headless, the canvas presents through the own swapchain: its statistics are there.
  const nlohmann::json present = run.Result()["present"];
  // An "available" key counts as missing statistics, whatever its value.
  EXPECT_TRUE(present.is_object() && !present.contains("available")) << present.dump();
}

// The generator yields names such as triangle_fifo. GoogleTest needs them unique and made of
// letters, digits and underscores, which also limits the strings a new case may use.
INSTANTIATE_TEST_SUITE_P(
    Examples, HeadlessExampleTest,
    ::testing::Values(HeadlessCase{"triangle", "fifo"}, HeadlessCase{"triangle", "mailbox"},
                      HeadlessCase{"triangle", "immediate"}, HeadlessCase{"cube", "fifo"},
                      HeadlessCase{"cube", "mailbox"}, HeadlessCase{"cube", "immediate"},
                      HeadlessCase{"particles", "fifo"}, HeadlessCase{"particles", "mailbox"},
                      HeadlessCase{"particles", "immediate"}),
    [](const auto& info) { return std::string(info.param.example) + "_" + info.param.present; });

TEST(HeadlessCanvasTest, TheWindowSurfaceAskedForGivesWayToTheOwnSwapchainSaidOnce) {
  HostProcess run({ExamplePath("triangle"), "--frames", "3", "--swapchain", "surface"}, "",
                  {"ZANTREL_LOG=info"});
  ASSERT_TRUE(run.started());
  ASSERT_EQ(run.Wait(120s), 0) << run.err();
  const std::string err = run.err();
  const std::string line =
      "no display: the canvas presents through the own swapchain's headless target";
  const size_t at = err.find(line);
  ASSERT_NE(at, std::string::npos) << err;
  // Searching on from just past the first hit finds any second copy of the line.
  EXPECT_EQ(err.find(line, at + 1), std::string::npos) << err;
  EXPECT_NE(err.find("[host] own swapchain: presents 3"), std::string::npos) << err;
}

// ---- in a window -------------------------------------------------------------------------------

uint32_t Channel(uint32_t rgb, int shift) { return (rgb >> shift) & 0xFF; }
// Each channel is compared by itself: with tolerance 3, FF8C1A matches FF8C1D but not FF8C1E. The
// channels become signed before the subtraction, since an unsigned difference would wrap.
bool Near(uint32_t a, uint32_t b, uint32_t tolerance) {
  for (int shift : {0, 8, 16}) {
    const int d = static_cast<int>(Channel(a, shift)) - static_cast<int>(Channel(b, shift));
    if (static_cast<uint32_t>(d < 0 ? -d : d) > tolerance) return false;
  }
  return true;
}

using PixelCheck = std::function<std::string(const std::vector<uint32_t>& pixels)>;

// Pixels lie row by row without padding, so the centre (160, 120) is at 120 * 320 + 160 = 38560.
// There is no bounds check: x and y must lie inside the window.
uint32_t At(const std::vector<uint32_t>& pixels, uint32_t x, uint32_t y) {
  return pixels[static_cast<size_t>(y) * kWidth + x];
}

std::string Hex(uint32_t rgb) {
  char text[16];
  std::snprintf(text, sizeof(text), "%06X", rgb);
  return text;
}

// The triangle's orange at the centre, its background in a corner.
std::string TriangleCheck(const std::vector<uint32_t>& pixels) {
  const uint32_t centre = At(pixels, kWidth / 2, kHeight / 2);
  const uint32_t corner = At(pixels, 4, 4);
  // An empty string means the check passed; otherwise the text names the pixel and its colour and
  // ends up in the test's failure message.
  if (!Near(centre, 0xFF8C1A, 3)) return "centre " + Hex(centre);
  if (!Near(corner, 0x0D0D14, 3)) return "corner " + Hex(corner);
  return "";
}

// The cube covers the centre whatever its turn; the corners show the background.
std::string CubeCheck(const std::vector<uint32_t>& pixels) {
  const uint32_t background = 0x050508;
  const uint32_t centre = At(pixels, kWidth / 2, kHeight / 2);
  for (uint32_t corner : {At(pixels, 2, 2), At(pixels, kWidth - 3, kHeight - 3)}) {
    if (!Near(corner, background, 3)) return "corner " + Hex(corner);
  }
  // The test is the other way round here: the centre's colour is left open, and it only has to
  // differ from the background by more than 30 in at least one channel.
  if (Near(centre, background, 30)) return "centre " + Hex(centre);
  return "";
}

// Particles lit on a black background: many, but far from all of the window.
std::string ParticlesCheck(const std::vector<uint32_t>& pixels) {
  size_t lit = 0;
  for (uint32_t p : pixels) {
    if (Channel(p, 0) > 60 || Channel(p, 8) > 60 || Channel(p, 16) > 60) ++lit;
  }
  // Of the 320 * 240 = 76800 pixels, 500 to 69120 may be lit. A blank window fails the lower bound
  // and a fully lit one the upper.
  if (lit < 500 || lit > pixels.size() * 9 / 10) return "lit pixels " + std::to_string(lit);
  return "";
}

struct WindowCase {
  const char* example;
  const char* swapchain;
  const char* present;
  PixelCheck check;
};

void PrintTo(const WindowCase& c, std::ostream* os) {
  *os << c.example << " " << c.swapchain << " " << c.present;
}

class WindowExampleTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WindowExampleTest, ShowsItsFramesInTheWindow) {
  const WindowCase& c = GetParam();
  if (!zplatform::window::testing::XvfbServer::Available()) GTEST_SKIP() << "no Xvfb";
  // Declared before the host run and so destroyed after it: on an early return the host is killed
  // while the server object still exists.
  auto server = zplatform::window::testing::XvfbServer::Start(1280, 720);
  ASSERT_TRUE(server.ok()) << server.error().Text();
  const std::string display_name = server.value()->display();

  HostProcess run({ExamplePath(c.example), "--swapchain", c.swapchain, "--present", c.present,
                   "--size", "320x240"},
                  display_name);
  ASSERT_TRUE(run.started());
  void* display = OpenDisplay(display_name);
  ASSERT_NE(display, nullptr);

  uint64_t window = 0;
  // Holds the reason of the latest failed look, and this text if no window ever turns up.
  std::string last = "no window";
  const auto give_up = std::chrono::steady_clock::now() + 90s;
  // Frames are sampled until one passes, the time is up or the host ends; a wrong picture early on
  // is not yet a failure.
  while (std::chrono::steady_clock::now() < give_up && run.running()) {
    // The window is looked up until it is found once; later passes reuse its id.
    if (window == 0) window = FindViewableWindow(display, kWindowTitle);
    if (window != 0) {
      auto pixels = zpresent::testing::ReadWindowPixels(display, window, kWidth, kHeight);
      last = pixels.ok() ? c.check(pixels.value()) : pixels.error().Text();
      // Seen once the result exists too: the frame that drew it has counted.
      if (last.empty() && run.Result().is_object()) break;
    }
    std::this_thread::sleep_for(50ms);
  }
  // Not a fatal assertion, so the window and the connection are still closed after a wrong
  // picture.
  EXPECT_EQ(last, "") << run.err();
  // The run got no --frames argument, so it is this request that it has to answer by ending with
  // code 0 within the 60 s below.
  if (window != 0) zplatform::window::testing::SendDeleteWindow(display_name, window);
  CloseDisplay(display);
  ASSERT_EQ(run.Wait(60s), 0) << run.err();
  ExpectCleanResult(run, c.example, 0);
}

// The triangle covers each present mode with both swapchains, the other two examples fifo only.
// Names read like triangle_own_fifo.
INSTANTIATE_TEST_SUITE_P(
    Examples, WindowExampleTest,
    ::testing::Values(WindowCase{"triangle", "surface", "fifo", &TriangleCheck},
                      WindowCase{"triangle", "own", "fifo", &TriangleCheck},
                      WindowCase{"triangle", "surface", "mailbox", &TriangleCheck},
                      WindowCase{"triangle", "own", "mailbox", &TriangleCheck},
                      WindowCase{"triangle", "surface", "immediate", &TriangleCheck},
                      WindowCase{"triangle", "own", "immediate", &TriangleCheck},
                      WindowCase{"cube", "surface", "fifo", &CubeCheck},
                      WindowCase{"cube", "own", "fifo", &CubeCheck},
                      WindowCase{"particles", "surface", "fifo", &ParticlesCheck},
                      WindowCase{"particles", "own", "fifo", &ParticlesCheck}),
    [](const auto& info) {
      return std::string(info.param.example) + "_" + info.param.swapchain + "_" +
             info.param.present;
    });

}  // namespace
}  // namespace zantrel_examples

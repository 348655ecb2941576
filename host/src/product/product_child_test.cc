// Product runs in child processes: what reaches host.log and the original stderr by the exit, a
// panic and a grandchild; host.json under SIGKILL; and what script mode leaves alone.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/src/process/executable_path.h"
#include "host/src/process/messages.h"
#include "host/src/product/host_json.h"
#include "host/src/product/messages.h"
#include "host/src/product/product.h"
#include "host/src/product/stderr_capture.h"

// posix_spawn takes the child's environment as an argument, and POSIX leaves the declaration of
// this variable to the program. The children get this process's environment unchanged.
extern char** environ;

namespace zantrel_host {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;

// The process id keeps test processes running at the same time apart, while two tests in one
// process need different names. A leftover folder of the same name is emptied first, so an old
// host.log or host.json cannot leak into a result.
fs::path TempFolder(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() /
                       ("zantrel_product_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Binary mode keeps the bytes as written, for the exact comparisons below. A file that cannot be
// opened gives an empty string, so a missing log shows up as a mismatch.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Returns at end of file, which a pipe reaches only when the last copy of its write end is closed,
// a grandchild's copy included. A read error also ends the loop and leaves what had arrived.
std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Only text ended by a newline counts as a line: "a\nb" gives just "a". Empty lines are kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

struct ChildRun {
  // Stays -1 when a signal ended the child.
  int exit_code = -1;
  std::string err;  // the original stderr, read until every holder closed it
  std::string out;
};

// The args come without the program name, which is put in front as argv[0]. The caller keeps its
// own copies of both descriptors and must close them, and must wait for the returned pid. A failed
// spawn fails the test and gives -1.
pid_t Spawn(std::vector<std::string> args, int err_fd, int out_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  args.insert(args.begin(), ZANTREL_PRODUCT_CHILD);
  std::vector<char*> argv;
  // The pointers are taken after the insert, which can move the strings, and args must stay
  // untouched until the spawn has returned.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, ZANTREL_PRODUCT_CHILD, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0);
  return rc == 0 ? pid : -1;
}

ChildRun RunChild(std::vector<std::string> args) {
  int err[2], out[2];
  // Close-on-exec keeps these descriptors out of the child. Only the dup2 copies on 1 and 2
  // survive the exec, so end of file depends on those alone.
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t pid = Spawn(std::move(args), err[1], out[1]);
  ::close(err[1]);
  ::close(out[1]);
  ChildRun run;
  run.out = ReadAll(out[0]);
  run.err = ReadAll(err[0]);
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

TEST(ProductChildTest, LinesBeforeTheExitReachHostLogAndTheConsoleHeaderFirst) {
  const fs::path dir = TempFolder("lines");
  const ChildRun run = RunChild({"lines", dir.string(), "300"});
  EXPECT_EQ(run.exit_code, 0);
  const std::vector<std::string> console = Lines(run.err);
  // The version line and the 300 lines asked for make 301.
  ASSERT_EQ(console.size(), 301u) << run.err;
  EXPECT_EQ(console.front(), msg::VersionLine(HostVersion(), true));
  EXPECT_EQ(console.back(), "child line 300");
  // Byte for byte: the log has the same header and order as the console, and no line of its own.
  EXPECT_EQ(ReadFile(dir / "host.log"), run.err);
  fs::remove_all(dir);
}

TEST(ProductChildTest, APanicLineReachesBothAndTheExitCodeIs101) {
  // Both modes must end alike; only the text inside the panic line differs.
  for (const char* mode : {"panic", "script-panic"}) {
    SCOPED_TRACE(mode);
    const fs::path dir = TempFolder(mode);
    const ChildRun run = RunChild({mode, dir.string()});
    EXPECT_EQ(run.exit_code, 101);
    const std::string panic =
        msg::PanicLine(std::string(mode) == "panic" ? "child fault" : "script fault");
    // ElementsAre allows exactly these three lines, so the panic is reported once and nothing
    // follows it.
    EXPECT_THAT(Lines(run.err), ElementsAre(msg::VersionLine(HostVersion(), true),
                                            "child before panic", panic));
    EXPECT_EQ(ReadFile(dir / "host.log"), run.err);
    fs::remove_all(dir);
  }
}

TEST(ProductChildTest, AGrandchildWritesToTheOriginalStderrAndIsNotWaitedFor) {
  const fs::path dir = TempFolder("grandchild");
  const ChildRun run = RunChild({"grandchild", dir.string()});
  EXPECT_EQ(run.exit_code, 0);
  // Holding the pipe, the grandchild would have kept "host-log" from ending.
  EXPECT_EQ(run.out, "drained\n");
  // run.err ends only when the grandchild has closed its stderr too, so its line is here however
  // late it was written.
  EXPECT_THAT(Lines(run.err), ElementsAre(msg::VersionLine(HostVersion(), true),
                                          "child before restore", "grandchild"));
  // The log keeps what came before the restore; the grandchild's line went past the capture.
  const std::string log = ReadFile(dir / "host.log");
  EXPECT_THAT(log, HasSubstr("child before restore"));
  EXPECT_THAT(log, testing::Not(HasSubstr("grandchild")));
  fs::remove_all(dir);
}

// The text a save of round i writes (see save-loop in product_test_child.cc).
std::string SavedText(const HostJson& initial, int32_t i) {
  WindowPrefs prefs;
  prefs.mode = SavedWindowMode::kWindowed;
  // The position carries the round number, so a reader of the file can tell from x which save
  // wrote it.
  prefs.position = WindowPrefs::Position{i, -i};
  // The remainder keeps the width between 320 and 100319 however long the loop runs: round 7 gives
  // 327.
  prefs.size = WindowPrefs::Size{320u + static_cast<uint32_t>(i % 100000), 200};
  // Every save replaces only "window", so the expected text can be built from the first content,
  // whichever child wrote last.
  zb::Json content = initial.content;
  zb::JsonMapInsert(content, "window", WindowSection(prefs));
  return content.dump(2);
}

TEST(ProductChildTest, HostJsonSurvivesSigkillWhole) {
  const fs::path dir = TempFolder("kill");
  const std::string initial_text =
      R"({"foo": [1, "two"], "window": {"mode": "exclusive"}, "bar": null})";
  // The temporary stream is closed at the end of the statement, so the text is on file before the
  // read below.
  std::ofstream(dir / "host.json") << initial_text;
  const HostJson initial = ReadHostJson(dir);
  // Nobody reads the children's stderr; a pipe left unread could fill and block them.
  const int dev_null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::mt19937 random(12345);
  std::uniform_int_distribution<long> delay_us(0, 10000);
  // The test stops at 300 rounds or after six seconds, whichever comes first.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  // Each child starts from the file the one before it left.
  int rounds = 0;
  for (; rounds < 300 && std::chrono::steady_clock::now() < deadline; ++rounds) {
    int started[2];
    ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0);
    const pid_t pid = Spawn({"save-loop", dir.string()}, dev_null, started[1]);
    ::close(started[1]);
    ASSERT_GT(pid, 0);
    char byte = 0;
    // The parent's write end is closed by now, so a child that dies early gives end of file and a
    // failed check here instead of a hang.
    EXPECT_EQ(::read(started[0], &byte, 1), 1);  // the first save is done
    ::close(started[0]);
    // Only the moment of the kill varies; no result depends on it.
    const long us = delay_us(random);
    // At most 10000 microseconds, or 10000000 nanoseconds, which stays below the full second
    // tv_nsec must not reach.
    const timespec pause{0, us * 1000};
    ::nanosleep(&pause, nullptr);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that had ended by itself would not have been killed while saving, and the round
    // would prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status));

    const std::string text = ReadFile(dir / "host.json");
    const HostJson now = ReadHostJson(dir);
    ASSERT_TRUE(now.content.contains("window")) << text;
    ASSERT_EQ(now.content.begin().key(), "foo") << text;
    EXPECT_EQ(now.content["foo"], initial.content["foo"]);
    EXPECT_TRUE(now.content.contains("bar"));
    const auto prefs = ParseWindowPrefs(now);
    ASSERT_TRUE(prefs && prefs->position) << text;
    // The x found in the file rebuilds the whole expected text: 41 means position 41, -41 and
    // width 361. A cut or mixed file cannot match it.
    ASSERT_EQ(text, SavedText(initial, prefs->position->x)) << "round " << rounds;
  }
  RecordProperty("rounds", rounds);
  ::close(dev_null);
  fs::remove_all(dir);
}

// This one runs in the test process itself, which works because script mode leaves descriptor 2
// where it was.
TEST(ProductChildTest, ScriptModeCapturesNothingAndKeepsCrashesBesideTheExecutable) {
  testing::internal::CaptureStderr();
  Options options;
  options.data = TempFolder("script");
  Product product = Product::Open(options);
  // The capture ends before the checks, so their failure messages reach the real stderr.
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, msg::VersionLine(HostVersion(), false) + "\n");
  EXPECT_EQ(ChildStderrFd(), STDERR_FILENO);
  EXPECT_EQ(RestoreStderr(), RestoreResult::kNotCaptured);
  // The data option is set, yet outside product mode it does not become the data folder.
  EXPECT_FALSE(product.data_folder());
  EXPECT_FALSE(fs::exists(*options.data / "host.log"));
  EXPECT_EQ(product.crash_folder(), ExecutablePath()->parent_path() / "crashes");
  // No host file outside product mode: a save writes nothing.
  product.SaveWindowState(WindowPrefs{});
  EXPECT_FALSE(fs::exists(*options.data / "host.json"));
  fs::remove_all(*options.data);
}

TEST(ProductChildTest, TheVersionCarriesTheBuildId) {
  const std::string version(HostVersion());
  const size_t plus = version.find('+');
  ASSERT_NE(plus, std::string::npos);
  // Accepted are "0" alone or nine lower-case hex digits, such as "0a1b2c3d4"; a further suffix
  // fails.
  const std::string id = version.substr(plus + 1);
  EXPECT_TRUE(id == "0" || (id.size() == 9 && id.find_first_not_of("0123456789abcdef") ==
                                                   std::string::npos))
      << version;
}

}  // namespace
}  // namespace zantrel_host

// Handing a package to the updater: what the started updater gets (arguments, descriptors, its
// own session, a pidfd that turns readable only once the host has ended).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/src/process/stderr_writer.h"
#include "host/src/product/stderr_capture.h"
#include "host/src/product/update_apply.h"

namespace zantrel_host {
namespace {
namespace fs = std::filesystem;

// Each line is split at its first '=', so a value may contain more of them; a line without one
// becomes a key with an empty value. A file that does not exist yet gives an empty map, which lets
// AwaitReport poll before the probe has written anything.
std::map<std::string, std::string> ReadReport(const fs::path& path) {
  std::map<std::string, std::string> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    out[line.substr(0, eq)] = eq == std::string::npos ? "" : line.substr(eq + 1);
  }
  return out;
}

// Polls because the report comes from another process: up to 1000 looks 10 ms apart, so about 10
// s. At the end it returns whatever is there, and the caller's expectations then show what is
// missing. Keys written after `key` may still be absent from the result.
std::map<std::string, std::string> AwaitReport(const fs::path& path, const std::string& key) {
  for (int i = 0; i < 1000; ++i) {
    auto report = ReadReport(path);
    if (report.count(key)) return report;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ReadReport(path);
}

// The first launch leaves `restart` at its default, which must therefore be false.
TEST(UpdaterArgumentsTest, RestartOnlyWhenAskedFor) {
  UpdaterLaunch launch{"/r/1.0.0/zantrel-updater", "/r", "/r/packages/p.tar.xz", "zantrel-host"};
  EXPECT_THAT(UpdaterArguments(launch),
              testing::ElementsAre("--root", "/r", "--package", "/r/packages/p.tar.xz", "--exe",
                                   "zantrel-host", "--wait-fd", "3"));
  launch.restart = true;
  EXPECT_EQ(UpdaterArguments(launch).back(), "--restart");
}

// A "host" child starts the probe as its updater, with its stderr at `stderr_at` (-1: none),
// then stays alive until told to end.
TEST(SpawnUpdaterTest, TheUpdaterGetsItsDescriptorsSessionAndAPidfdOfTheHost) {
  struct Case {
    const char* name;
    int stderr_at;      // where the host keeps the stderr it hands on; -1: none
    bool via_report;    // the probe writes to UPDATE_PROBE_REPORT (its stdout is /dev/null)
  };
  // 9 lies clear of the descriptors the updater gets. 3 is the number the pidfd takes in the
  // updater, so the stderr kept there must be moved before it is overwritten. With -1 the output
  // goes to /dev/null, so only the report file can show the result.
  const Case cases[] = {{"high fd", 9, false}, {"fd 3", 3, false}, {"none", -1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char pattern[] = "/tmp/update-apply-XXXXXX";
    // The resolved path is needed because it is compared with the file names the probe reports.
    const fs::path dir = fs::canonical(::mkdtemp(pattern));
    const fs::path out = dir / "updater-output";
    const fs::path report = c.via_report ? dir / "report" : out;
    int go[2];
    // The pipe keeps the host child alive: it blocks in read until the test closes the write end.
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    const pid_t host = ::fork();
    // The child must leave through _exit on every path, or it would carry on running the test
    // program's own code.
    if (host == 0) {
      ::close(go[1]);
      // Out of the way of the descriptor numbers the case places.
      const int go_read = ::fcntl(go[0], F_DUPFD_CLOEXEC, 20);
      // Set in the child only, so the test process and the later cases do not see it.
      if (c.via_report) ::setenv("UPDATE_PROBE_REPORT", report.c_str(), 1);
      if (c.stderr_at >= 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        ::dup3(fd, c.stderr_at, O_CLOEXEC);
        // When open already returned the wanted number, dup3 refuses the equal pair and the
        // descriptor has to stay open.
        if (fd != c.stderr_at) ::close(fd);
      }
      ::open("/dev/zero", O_RDONLY);  // inheritable: the updater must still not get it
      UpdaterLaunch launch{ZANTREL_UPDATE_PROBE, "/root folder", "/root folder/packages/p.tar.xz",
                           "zantrel-host", true, c.stderr_at};
      // Status 3 reaches the exit status check below, so a failed start can be told from a missing
      // report.
      if (!SpawnUpdater(launch).ok()) ::_exit(3);
      char byte;
      (void)!::read(go_read, &byte, 1);
      ::_exit(0);
    }
    ::close(go[0]);
    // This must come before the pipe is closed: the check that "ended" is absent means something
    // only while the host still runs.
    auto got = AwaitReport(report, "session");
    EXPECT_EQ(got["args"],
              "--root /root folder --package /root folder/packages/p.tar.xz --exe zantrel-host "
              "--wait-fd 3 --restart");
    EXPECT_EQ(got["stdin"], "/dev/null");
    const std::string where = c.stderr_at >= 0 ? out.string() : "/dev/null";
    EXPECT_EQ(got["stdout"], where);
    EXPECT_EQ(got["stderr"], where);
    // Exactly the three standard descriptors and the pidfd; neither the pipe nor the open
    // /dev/zero may show up here.
    EXPECT_EQ(got["fds"], "0,1,2,3,");
    EXPECT_EQ(got["fd3pid"], std::to_string(host));
    EXPECT_EQ(got["session"], "own");
    EXPECT_EQ(got.count("ended"), 0u) << "the pidfd was readable while the host ran";
    ::close(go[1]);  // the host ends
    int status = 0;
    ::waitpid(host, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The same report file gains this key only after the pidfd has turned readable, so it is
    // polled for again.
    EXPECT_EQ(AwaitReport(report, "ended").count("ended"), 1u);
    fs::remove_all(dir);
  }
}

// The failure to execute has to come back to the caller as an error carrying the path and the
// system's reason, not as a child that quietly ends.
TEST(SpawnUpdaterTest, AMissingUpdaterIsAnError) {
  UpdaterLaunch launch{"/nonexistent/zantrel-updater", "/r", "/r/packages/p.tar.xz", "x"};
  auto started = SpawnUpdater(launch);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message,
            "cannot start /nonexistent/zantrel-updater: No such file or directory");
}


// An installation whose 1.0.0 holds the probe as its zantrel-updater.
class ApplyOnExitTest : public ::testing::Test {
 protected:
  // The report and the output file lie in base_, beside the root, so they are not part of the
  // installation under test.
  void SetUp() override {
    char pattern[] = "/tmp/update-exit-XXXXXX";
    base_ = fs::canonical(::mkdtemp(pattern));
    root_ = base_ / "root";
    fs::create_directories(root_ / "packages");
    fs::create_directories(root_ / "1.0.0");
    // The temporary stream is destroyed at the end of the statement, which writes the file out and
    // closes it.
    std::ofstream(root_ / "update.json") << R"({"id": "zantrel", "channel": "stable"})";
    fs::copy_file(ZANTREL_UPDATE_PROBE, root_ / "1.0.0" / "zantrel-updater");
    package_.version = "1.1.0";
    // No such file is created: the tests only check that its path is handed on.
    package_.full.file = "game-1.1.0.tar.xz";
    ::setenv("UPDATE_PROBE_REPORT", (base_ / "report").c_str(), 1);
    out_ = ::open((base_ / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  }
  void TearDown() override {
    ::unsetenv("UPDATE_PROBE_REPORT");
    ::close(out_);
    fs::remove_all(base_);
  }

  fs::path base_, root_;
  zupdate::Release package_;
  // Handed to update_apply_on_exit as the stderr the updater should write to.
  int out_ = -1;
};

TEST_F(ApplyOnExitTest, NothingToApplyStartsNothing) {
  EXPECT_EQ(update_apply_on_exit(std::nullopt, root_ / "1.0.0/zantrel-host", true, out_),
            std::nullopt);
  EXPECT_EQ(update_apply_on_exit(package_, std::nullopt, true, out_), std::nullopt);
  // Not installed: the executable's folder is no version of a root.
  EXPECT_EQ(update_apply_on_exit(package_, base_ / "zantrel-host", true, out_), std::nullopt);
  // A started probe would write its report a little later, so the absence of the file counts only
  // after a pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(base_ / "report"));
}

TEST_F(ApplyOnExitTest, TheRunningVersionsUpdaterGetsThePackage) {
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart);
    // Otherwise the second round would at once read the first round's report, which lacks
    // --restart.
    fs::remove(base_ / "report");
    // The host is the test process itself here, so its end cannot be awaited and only "session"
    // is.
    const auto line = update_apply_on_exit(package_, root_ / "1.0.0/zantrel-host", restart, out_);
    EXPECT_EQ(line, std::string("[host] update 1.1.0: zantrel-updater applies it after exit") +
                        (restart ? " + restarts" : ""));
    const auto report = AwaitReport(base_ / "report", "session");
    EXPECT_EQ(report.at("args"), "--root " + root_.string() + " --package " +
                                     (root_ / "packages/game-1.1.0.tar.xz").string() +
                                     " --exe zantrel-host --wait-fd 3" +
                                     (restart ? " --restart" : ""));
    EXPECT_EQ(report.at("stderr"), (base_ / "out").string());
  }
}

TEST_F(ApplyOnExitTest, AnUpdaterThatCannotStartIsSaid) {
  fs::remove(root_ / "1.0.0" / "zantrel-updater");
  EXPECT_EQ(update_apply_on_exit(package_, root_ / "1.0.0/zantrel-host", true, out_),
            "[host] update 1.1.0: cannot start " + (root_ / "1.0.0/zantrel-updater").string() +
                ": No such file or directory");
}

// Product mode captures stderr into host.log; the updater must write to the console the host had
// before, never into the capture's pipe (nobody reads it once the host has gone).
TEST_F(ApplyOnExitTest, TheUpdaterWritesToThePreviousStderrNotTheLog) {
  const fs::path console = base_ / "console";
  // The host runs in a child because it redirects its stderr, and because the updater reports
  // "ended" only after the host is gone.
  const pid_t host = ::fork();
  if (host == 0) {
    ::unsetenv("UPDATE_PROBE_REPORT");
    // Without the report variable the probe writes to its stdout, which is this console file.
    const int fd = ::open(console.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(fd, STDERR_FILENO);
    // The console must already be stderr at this point, since ChildStderrFd is to give the stderr
    // from before the capture.
    CaptureStderr(base_ / "host.log");
    const auto line =
        update_apply_on_exit(package_, root_ / "1.0.0/zantrel-host", true, ChildStderrFd());
    // Written while the capture is still on, so the line belongs in host.log and not on the
    // console.
    if (line) WriteStderrLine(*line);
    // _exit runs no cleanup, so the capture is ended by hand first.
    RestoreStderr();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(host, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const auto report = AwaitReport(console, "ended");
  EXPECT_EQ(report.count("session"), 1u);
  EXPECT_EQ(report.at("stderr"), console.string());
  std::ifstream log_file(base_ / "host.log");
  const std::string log(std::istreambuf_iterator<char>(log_file), {});
  // Comparing the whole file shows that nothing from the probe went into the capture.
  EXPECT_EQ(log, "[host] update 1.1.0: zantrel-updater applies it after exit + restarts\n");
}

}  // namespace
}  // namespace zantrel_host

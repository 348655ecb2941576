// The browser's process: start-up, the ways it ends, and what it leaves behind. One browser at a
// time, each ended within its test.
#include <dirent.h>
#include <signal.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/browser/browser.h"
#include "platform/browser/browser_process.h"
#include "platform/browser/devtools_pipe.h"
#include "platform/browser/messages.h"
#include "platform/browser/process_list.h"
#include "platform/browser/testing/browser_fixture.h"

namespace zplatform::browser {
namespace {

using testing::BrowserFixture;

std::set<std::string> OpenFds() {
  std::set<std::string> out;
  DIR* dir = ::opendir("/proc/self/fd");
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    char target[512] = {};
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    if (::readlink(link.c_str(), target, sizeof target - 1) > 0) out.insert(std::string(e->d_name) + " " + target);
  }
  ::closedir(dir);
  return out;
}

// Nothing of a browser on `data_dir` (group `pgid`) is alive: no group member, and no crash
// handler, which lives outside the group but names the folder.
void ExpectAllGone(pid_t pgid, const std::string& data_dir) {
  EXPECT_TRUE(ListGroup(pgid).empty());
  EXPECT_TRUE(FindByCommandLine(data_dir).empty());
}

TEST(BrowserProcessTest, EveryWayOfEndingLeavesNothingBehind) {
  const auto fds_before = OpenFds();
  enum class End { kClose, kKillBrowser, kKillRenderer };
  for (End end : {End::kClose, End::kKillBrowser, End::kKillRenderer}) {
    SCOPED_TRACE(static_cast<int>(end));
    BrowserFixture f;
    ASSERT_TRUE(f.Start().ok());
    EXPECT_TRUE(f.browser().product().starts_with("Chrome/")) << f.browser().product();
    auto view = f.browser().CreateView(&f.pump());
    ASSERT_TRUE(view.ok()) << view.error().Text();
    const pid_t pgid = f.browser().pid();
    std::vector<ProcessFailure> failures;
    (*view)->SetEvents({.process_failed = [&](const ProcessFailure& p) { failures.push_back(p); }});
    f.browser().SetFailureHandler([&](const ProcessFailure& p) { failures.push_back(p); });
    std::vector<GroupProcess> processes;
    ASSERT_TRUE(f.RunUntil([&] {
      processes = f.browser().Processes();
      return std::any_of(processes.begin(), processes.end(),
                         [](const GroupProcess& p) { return p.name == "wv-renderer"; });
    }));
    EXPECT_TRUE(std::any_of(processes.begin(), processes.end(),
                            [](const GroupProcess& p) { return p.name == "wv-browser"; }));
    switch (end) {
      case End::kClose:
        break;
      case End::kKillBrowser:
        ::kill(pgid, SIGKILL);
        ASSERT_TRUE(f.RunUntil([&] { return f.browser().gone(); }));
        ASSERT_FALSE(failures.empty());
        EXPECT_EQ(failures.back().kind, FailureKind::kBrowserExited);
        EXPECT_EQ(failures.back().exit_code, 128 + SIGKILL);
        break;
      case End::kKillRenderer:
        for (const auto& p : processes) {
          if (p.name == "wv-renderer") ::kill(p.pid, SIGKILL);
        }
        ASSERT_TRUE(f.RunUntil([&] { return !failures.empty(); }));
        EXPECT_EQ(failures[0].kind, FailureKind::kRenderExited);
        EXPECT_EQ(failures[0].reason, FailureReason::kTerminated);
        EXPECT_EQ(failures[0].description, "killed");
        break;
    }
    view->reset();
    const std::string data_dir = f.data_dir();
    f.browser_ptr().reset();
    ExpectAllGone(pgid, data_dir);
  }
  EXPECT_EQ(OpenFds(), fds_before);
}

TEST(BrowserProcessTest, ASecondBrowserOnABusyFolderNamesTheCause) {
  BrowserFixture first;
  ASSERT_TRUE(first.Start().ok());
  BrowserFixture second;
  const auto status = second.Start("", first.data_dir());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, msg::ProfileBusy(first.data_dir()));
}

TEST(BrowserProcessTest, APumpThatEndsTheWaitCancelsStartUp) {
  BrowserFixture f;
  const Pump quit = [] { return false; };
  testing::TempFolder folder;
  auto browser = Browser::Start(f.Config("", folder.path() + "/data"), {}, &quit);
  ASSERT_FALSE(browser.ok());
  EXPECT_EQ(browser.error().message, msg::kCancelled);
}

bool SigpipePending() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

// The window between the browser's death and the reader seeing its end: the ping thread (or any
// caller) still writes to the pipe. The reader here waits on a pipe of the test's own, so the
// layer cannot know the browser has gone; the write must fail as an error, and the process must
// neither die of SIGPIPE (its disposition is the default here) nor keep one pending.
TEST(BrowserProcessTest, WritingAfterTheBrowserDiedFailsInsteadOfRaisingSigpipe) {
  ASSERT_EQ(::signal(SIGPIPE, SIG_DFL), SIG_DFL);
  BrowserFixture f;
  testing::TempFolder folder;
  auto process = BrowserProcess::Spawn(BuildLaunchLine(f.Config("", folder.path() + "/data")));
  ASSERT_TRUE(process.ok()) << process.error().Text();
  ::kill((*process)->pid(), SIGKILL);
  (*process)->WaitExit();
  (*process)->AwaitGroupGone();

  int held[2];
  ASSERT_EQ(::pipe(held), 0);
  {
    DevToolsPipe pipe((*process)->command_fd(), held[0], {}, {});
    for (int i = 0; i < 3; ++i) {
      EXPECT_FALSE(pipe.Send(Json{{"id", i}, {"method", "Browser.getVersion"}}));
      EXPECT_FALSE(SigpipePending());
    }
    ::close(held[1]);  // ends the reader
  }
  ::close(held[0]);
}

}  // namespace
}  // namespace zplatform::browser

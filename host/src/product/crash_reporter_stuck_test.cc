// A "host-crash" that never finishes: the failing thread ends the process after its 30 s wait
// all the same. The one long test of the crash reporter (label "long"): it waits out that bound.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/src/product/crash_report.h"
#include "host/src/product/test_files.h"
#include "platform/crash/minidump_reader.h"

extern char** environ;

namespace zantrel_host {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing_files::ReadFile;

TEST(CrashReporterStuck, AReporterThatNeverFinishesStillLetsTheProcessEnd) {
  const fs::path folder = testing_files::TempFolder("crash_reporter", "stuck");
  // The child fills this pipe and nobody reads it: "host-crash" blocks for good on the line it
  // prints after its first report write.
  int err[2];
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  std::string program = ZANTREL_CRASH_CHILD;
  std::string folder_text = folder.string();
  char how[] = "stuck";
  char* argv[] = {program.data(), folder_text.data(), how, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(err[1]);
  ASSERT_EQ(spawned, 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(err[0]);  // only now: a closed pipe would fail the write instead of blocking it

  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  // The first write is whole; the second, with the stack, never came.
  const auto reports = ListCrashFiles(folder, "json");
  ASSERT_EQ(reports.size(), 1u);
  const Json report = Json::parse(ReadFile(reports[0]));
  EXPECT_EQ(report["code"], "0xc0000005");
  EXPECT_EQ(report["access"], "write 0x10");
  EXPECT_FALSE(report.contains("stack"));
  const std::string id = report["id"];
  std::string error;
  EXPECT_TRUE(zplatform::minidump::ReadDump(ReadFile(folder / (id + ".dmp")), error)) << error;
  EXPECT_TRUE(ListCrashFiles(folder, "tmp").empty());
  fs::remove_all(folder);
}

}  // namespace
}  // namespace zantrel_host

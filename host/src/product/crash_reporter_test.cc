// The crash reporter in child processes: the report, the minidump beside it and how the child
// ended; retention in a folder of its own.
#include "host/src/product/crash_reporter.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/crash/minidump_reader.h"

extern char** environ;

namespace zantrel_host {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

fs::path TempFolder(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("zantrel_crash_reporter_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int RunChild(const fs::path& folder, const std::string& how, const fs::path& stderr_path = "/dev/null") {
  std::string program = ZANTREL_CRASH_CHILD;
  std::string folder_text = folder.string();
  char* argv[] = {program.data(), folder_text.data(), const_cast<char*>(how.c_str()), nullptr};
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(CrashReporter, WriteTo0x10LeavesAReportAndADump) {
  const fs::path folder = TempFolder("write");
  const int status = RunChild(folder, "write");
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  const auto reports = ListCrashFiles(folder, "json");
  ASSERT_EQ(reports.size(), 1u);
  const Json report = Json::parse(Read(reports[0]));
  EXPECT_EQ(report["kind"], "seh");
  EXPECT_EQ(report["code"], "0xc0000005");
  EXPECT_EQ(report["codeName"], "EXCEPTION_ACCESS_VIOLATION");
  EXPECT_EQ(report["access"], "write 0x10");
  EXPECT_EQ(report["module"], fs::path(ZANTREL_CRASH_CHILD).filename().string());
  ASSERT_TRUE(report["stack"].is_array());
  ASSERT_FALSE(report["stack"].empty());
  EXPECT_EQ(report["stack"][0], report["module"].get<std::string>() + "+" + report["offset"].get<std::string>());
  const std::string id = report["id"];
  EXPECT_EQ(report["dmp"], id + ".dmp");
  std::string error;
  const auto dump = zplatform::minidump::ReadDump(Read(folder / (id + ".dmp")), error);
  ASSERT_TRUE(dump) << error;
  ASSERT_EQ(dump->threads.size(), 1u);
  EXPECT_EQ(Hex(dump->threads[0].rip), report["address"]);
  EXPECT_LE(dump->threads[0].stack_start, dump->threads[0].rsp);
  EXPECT_GT(dump->threads[0].stack_start + dump->threads[0].stack.size(), dump->threads[0].rsp);
  ASSERT_TRUE(dump->exception);
  EXPECT_EQ(dump->exception->code, 0xC0000005u);
  EXPECT_TRUE(ListCrashFiles(folder, "tmp").empty());
  fs::remove_all(folder);
}

TEST(CrashReporter, AbortEndsByItsSignalWithAReport) {
  const fs::path folder = TempFolder("abort");
  const int status = RunChild(folder, "abort");
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  const auto reports = ListCrashFiles(folder, "json");
  ASSERT_EQ(reports.size(), 1u);
  const Json report = Json::parse(Read(reports[0]));
  EXPECT_EQ(report["code"], "0xc0000409");
  EXPECT_FALSE(report.contains("access"));
  EXPECT_TRUE(fs::exists(folder / report["dmp"].get<std::string>()));
  fs::remove_all(folder);
}

TEST(CrashReporter, PanicsLeaveAReportBeforeThePanicLine) {
  struct Case {
    const char* how;
    const char* message;
  };
  for (const Case& c : {Case{"panic", "test panic at host/src/product/crash_test_child.cc:"},
                        Case{"uncaught", "nobody catches this (thread main)"}}) {
    SCOPED_TRACE(c.how);
    const fs::path folder = TempFolder(c.how);
    const fs::path err = folder.parent_path() / (folder.filename().string() + ".err");
    const int status = RunChild(folder, c.how, err);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 101);
    const auto reports = ListCrashFiles(folder, "json");
    ASSERT_EQ(reports.size(), 1u);
    const Json report = Json::parse(Read(reports[0]));
    EXPECT_EQ(report["kind"], "panic");
    const std::string message = report["panic"];
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_NE(message.find("(thread main)"), std::string::npos) << message;
    ASSERT_TRUE(report["stack"].is_array());
    EXPECT_FALSE(report["stack"].empty());
    EXPECT_TRUE(report.contains("module"));
    const std::string id = report["id"];
    EXPECT_EQ(report["dmp"], id + ".dmp");
    std::string error;
    const auto dump = zplatform::minidump::ReadDump(Read(folder / (id + ".dmp")), error);
    ASSERT_TRUE(dump) << error;
    EXPECT_FALSE(dump->exception);
    const std::string printed = Read(err);
    const size_t report_line = printed.find("[host] crash report ");
    const size_t panic_line = printed.find("[host] panic: ");
    ASSERT_NE(report_line, std::string::npos) << printed;
    ASSERT_NE(panic_line, std::string::npos) << printed;
    EXPECT_LT(report_line, panic_line);
    fs::remove_all(folder);
    fs::remove(err);
  }
}

TEST(CrashReporter, RetentionKeepsTheNewestAndDropsHalfWrittenFiles) {
  const fs::path folder = TempFolder("retention");
  for (int i = 10; i < 17; ++i) std::ofstream(folder / (std::to_string(i) + ".dmp")) << "x";
  for (int i = 10; i < 35; ++i) std::ofstream(folder / (std::to_string(i) + ".json")) << "{}";
  std::ofstream(folder / "9.json.tmp") << "{";
  std::ofstream(folder / "9.dmp.tmp") << "M";
  ApplyCrashRetention(folder);
  const auto dumps = ListCrashFiles(folder, "dmp");
  ASSERT_EQ(dumps.size(), 5u);
  EXPECT_EQ(dumps.front().filename(), "12.dmp");
  const auto reports = ListCrashFiles(folder, "json");
  ASSERT_EQ(reports.size(), 20u);
  EXPECT_EQ(reports.front().filename(), "15.json");
  EXPECT_TRUE(ListCrashFiles(folder, "tmp").empty());
  fs::remove_all(folder);
}

}  // namespace
}  // namespace zantrel_host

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

#include "host/src/product/messages.h"
#include "platform/crash/minidump_reader.h"

// Handed to posix_spawn so that the child runs with the test's own environment.
extern char** environ;

namespace zantrel_host {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The process id keeps test runs side by side out of each other's folders. Anything left under the
// same name is removed, since the tests count files.
fs::path TempFolder(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("zantrel_crash_reporter_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Has the same format as the reporter's own, so numbers read from a dump can be compared with the
// report's members as text.
std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string Code(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Returns the raw wait status, to be taken apart with the W* macros. A failed spawn gives -1,
// which on Linux counts neither as exited nor as signaled, so the callers' first assertion stops
// the test.
int RunChild(const fs::path& folder, const std::string& how, const fs::path& stderr_path = "/dev/null") {
  std::string program = ZANTREL_CRASH_CHILD;
  std::string folder_text = folder.string();
  // posix_spawn takes pointers to non-const char but doesn't change the strings. They point into
  // locals and the parameter, which live until the call is over.
  char* argv[] = {program.data(), folder_text.data(), const_cast<char*>(how.c_str()), nullptr};
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 2 is opened in the child before the program starts, so even its earliest output
  // goes to the file, or to /dev/null by default.
  posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// The one report a child left, parsed; null when there is not exactly one.
Json OnlyReport(const fs::path& folder) {
  const auto reports = ListCrashFiles(folder, "json");
  EXPECT_EQ(reports.size(), 1u);
  // ASSERT_ macros can't be used in a function that returns a value. A null Json goes back
  // instead, and the callers stop on is_object().
  if (reports.size() != 1) return nullptr;
  return Json::parse(Read(reports[0]));
}

// The report's dump, parsed with the bounds-checked reader; its one thread stopped at the
// report's "address".
std::optional<zplatform::minidump::Dump> CheckedDump(const fs::path& folder, const Json& report) {
  const std::string id = report["id"];
  EXPECT_EQ(report["dmp"], id + ".dmp");
  std::string error;
  auto dump = zplatform::minidump::ReadDump(Read(folder / (id + ".dmp")), error);
  EXPECT_TRUE(dump) << error;
  if (!dump) return std::nullopt;
  EXPECT_EQ(dump->threads.size(), 1u);
  // A panic report has no "address", so there is nothing to compare. The size check keeps the
  // index valid after the failed expectation above.
  if (dump->threads.size() == 1 && report.contains("address")) {
    EXPECT_EQ(Hex(dump->threads[0].rip), report["address"]);
  }
  return dump;
}

// The name the reporter should give as the module for code in the child program itself.
const std::string kChildName = fs::path(ZANTREL_CRASH_CHILD).filename().string();

TEST(CrashReporter, WriteTo0x10LeavesAReportAndADump) {
  const fs::path folder = TempFolder("write");
  const int status = RunChild(folder, "write");
  // The report must not hide the crash: the parent still sees a death by the original signal, not
  // a plain exit.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  const auto reports = ListCrashFiles(folder, "json");
  ASSERT_EQ(reports.size(), 1u);
  const Json report = Json::parse(Read(reports[0]));
  EXPECT_EQ(report["kind"], "seh");
  // Signals are reported under Windows exception codes; a SIGSEGV from a bad access becomes the
  // access violation.
  EXPECT_EQ(report["code"], "0xc0000005");
  EXPECT_EQ(report["codeName"], "EXCEPTION_ACCESS_VIOLATION");
  EXPECT_EQ(report["access"], "write 0x10");
  EXPECT_EQ(report["module"], fs::path(ZANTREL_CRASH_CHILD).filename().string());
  ASSERT_TRUE(report["stack"].is_array());
  ASSERT_FALSE(report["stack"].empty());
  // The first frame is the faulting instruction itself, so its text must be the report's "module"
  // and "offset" joined by a plus sign.
  EXPECT_EQ(report["stack"][0], report["module"].get<std::string>() + "+" + report["offset"].get<std::string>());
  EXPECT_EQ(report["log"], Json::array({"a line before the crash"}));
  // The walk goes on through the callers: the next frame is the return into CallsWrite, and
  // every frame up to the thread's start lies in a loaded file.
  const std::string stack_text = report["stack"].dump();
  // At least the faulting function, its caller and one more frame, so a walk that gives up early
  // is noticed.
  ASSERT_GE(report["stack"].size(), 3u) << stack_text;
  uint64_t calls_write = 0;
  // The child leaves a hexadecimal number in marks.txt, used here as the start of CallsWrite
  // counted from the module's base, like the offsets in the frames.
  std::istringstream(Read(folder / "marks.txt")) >> std::hex >> calls_write;
  const std::string caller = report["stack"][1];
  const std::string prefix = kChildName + "+0x";
  // rfind with position 0 can match only at the start, so this is a prefix test that doesn't
  // search the rest of the text.
  ASSERT_EQ(caller.rfind(prefix, 0), 0u) << stack_text;
  // The prefix already includes "0x", so what remains is bare digits, read as base 16.
  const uint64_t caller_offset = std::stoull(caller.substr(prefix.size()), nullptr, 16);
  // A return address lies behind the call instruction, so it is strictly greater than the
  // function's start. The bound of 64 bytes ties it to this small function: for a start of 0x1200,
  // offsets 0x1201 to 0x123f pass.
  EXPECT_GT(caller_offset, calls_write) << stack_text;
  EXPECT_LT(caller_offset, calls_write + 64) << stack_text;
  for (const Json& frame : report["stack"]) {
    // A frame outside a loaded file is printed as a bare address such as "0x401f", without the
    // plus sign.
    EXPECT_NE(frame.get<std::string>().find("+0x"), std::string::npos) << stack_text;
  }
  const std::string id = report["id"];
  EXPECT_EQ(report["dmp"], id + ".dmp");
  std::string error;
  const auto dump = zplatform::minidump::ReadDump(Read(folder / (id + ".dmp")), error);
  ASSERT_TRUE(dump) << error;
  ASSERT_EQ(dump->threads.size(), 1u);
  EXPECT_EQ(Hex(dump->threads[0].rip), report["address"]);
  // The saved memory has to contain the stack pointer: start <= rsp < start + size. A debugger
  // couldn't unwind the thread without it.
  EXPECT_LE(dump->threads[0].stack_start, dump->threads[0].rsp);
  EXPECT_GT(dump->threads[0].stack_start + dump->threads[0].stack.size(), dump->threads[0].rsp);
  ASSERT_TRUE(dump->exception);
  EXPECT_EQ(dump->exception->code, 0xC0000005u);
  // A leftover ".tmp" would mean that the dump or one of the two report writes stopped before its
  // rename.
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
  // The member belongs to access violations, and an abort has no faulting access to describe.
  EXPECT_FALSE(report.contains("access"));
  // Raised inside the C library; the walk comes back out through main.
  EXPECT_EQ(report["module"], "libc.so.6");
  const std::string stack = report["stack"].dump();
  // The search begins with the quote that opens a JSON string, so the name must stand at the start
  // of a frame.
  EXPECT_NE(stack.find("\"" + kChildName + "+0x"), std::string::npos) << stack;
  EXPECT_TRUE(fs::exists(folder / report["dmp"].get<std::string>()));
  fs::remove_all(folder);
}

TEST(CrashReporter, PanicsLeaveAReportBeforeThePanicLine) {
  struct Case {
    const char* how;
    const char* message;
    const char* thread;
  };
  // The four children differ in how the panic starts and in the thread it starts on. For
  // "uncaught" the thread suffix follows the text directly, which shows that no source location is
  // added there.
  for (const Case& c : {Case{"panic", "test panic at host/src/product/crash_test_child.cc:", "main"},
                        Case{"uncaught", "nobody catches this (thread main)", "main"},
                        Case{"panic-named", "test panic at host/src/product/crash_test_child.cc:", "worker"},
                        // Still carrying the process's name: not named by us.
                        Case{"panic-unnamed", "test panic at host/src/product/crash_test_child.cc:", "?"}}) {
    SCOPED_TRACE(c.how);
    const fs::path folder = TempFolder(c.how);
    // The output file lies beside the crash folder, not in it, so it needs a removal of its own at
    // the end.
    const fs::path err = folder.parent_path() / (folder.filename().string() + ".err");
    const int status = RunChild(folder, c.how, err);
    // A panic ends the process by a normal exit with code 101, not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 101);
    const auto reports = ListCrashFiles(folder, "json");
    ASSERT_EQ(reports.size(), 1u);
    const Json report = Json::parse(Read(reports[0]));
    EXPECT_EQ(report["kind"], "panic");
    const std::string message = report["panic"];
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_TRUE(message.ends_with(std::string(" (thread ") + c.thread + ")")) << message;
    ASSERT_TRUE(report["stack"].is_array());
    EXPECT_FALSE(report["stack"].empty());
    EXPECT_TRUE(report.contains("module"));
    const std::string id = report["id"];
    EXPECT_EQ(report["dmp"], id + ".dmp");
    std::string error;
    const auto dump = zplatform::minidump::ReadDump(Read(folder / (id + ".dmp")), error);
    ASSERT_TRUE(dump) << error;
    // ReportPanic gives the dump no exception, so the reader must find none.
    EXPECT_FALSE(dump->exception);
    const std::string printed = Read(err);
    // Both lines go to the same file, so the smaller position was printed first. The order comes
    // from OnPanic, which calls the previous hook after the handover.
    const size_t report_line = printed.find("[host] crash report ");
    const size_t panic_line = printed.find("[host] panic: ");
    ASSERT_NE(report_line, std::string::npos) << printed;
    ASSERT_NE(panic_line, std::string::npos) << printed;
    EXPECT_LT(report_line, panic_line);
    fs::remove_all(folder);
    fs::remove(err);
  }
}

TEST(CrashReporter, EachKindOfFaultLeavesAWholeReport) {
  struct Case {
    const char* how;
    int signal;
    const char* code;
    const char* code_name;
    const char* access;  // null: no "access" member
    bool in_module;      // "module" and "offset" present
    // Bounds for the length of "stack", both inclusive; equal values demand an exact length.
    size_t min_frames;
    size_t max_frames;
    bool stack_covers_rsp;  // false: the stack pointer lies in the guard, no memory there
  };
  // One row for each way to fail. "divide" has an ordinary stack and must give at least three
  // frames; the other rows have a bad stack or instruction pointer and must still leave a whole
  // report and dump.
  const Case cases[] = {
      {"divide", SIGFPE, "0xc0000094", "EXCEPTION_INT_DIVIDE_BY_ZERO", nullptr, true, 3, 64, true},
      // The stack pointer lies in the guard: the walk stops after the faulting frame.
      {"overflow-main", SIGSEGV, "0xc00000fd", "EXCEPTION_STACK_OVERFLOW", nullptr, true, 1, 1, false},
      {"overflow-named", SIGSEGV, "0xc00000fd", "EXCEPTION_STACK_OVERFLOW", nullptr, true, 1, 1, false},
      // No instruction at address 0: no module and a walk that stops before its first frame.
      {"call-zero", SIGSEGV, "0xc0000005", "EXCEPTION_ACCESS_VIOLATION", "execute 0x0", false, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const fs::path folder = TempFolder(c.how);
    const int status = RunChild(folder, c.how);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);
    const Json report = OnlyReport(folder);
    // OnlyReport returns null unless there is exactly one report, and indexing that below would
    // make no sense.
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["kind"], "seh");
    EXPECT_EQ(report["code"], c.code);
    EXPECT_EQ(report["codeName"], c.code_name);
    if (c.access != nullptr) {
      EXPECT_EQ(report["access"], c.access);
    } else {
      EXPECT_FALSE(report.contains("access"));
    }
    // Both members come from one module lookup, so they are present or absent together.
    EXPECT_EQ(report.contains("module"), c.in_module);
    EXPECT_EQ(report.contains("offset"), c.in_module);
    if (c.in_module) {
      EXPECT_EQ(report["module"], kChildName);
    }
    ASSERT_TRUE(report["stack"].is_array());
    EXPECT_GE(report["stack"].size(), c.min_frames) << report["stack"].dump();
    EXPECT_LE(report["stack"].size(), c.max_frames) << report["stack"].dump();
    if (c.in_module) {
      // The overflow rows rely on this too: their single frame is the faulting instruction, which
      // needs no readable stack.
      EXPECT_EQ(report["stack"][0], kChildName + "+" + report["offset"].get<std::string>());
    }
    const auto dump = CheckedDump(folder, report);
    ASSERT_TRUE(dump);
    ASSERT_EQ(dump->threads.size(), 1u);
    const auto& thread = dump->threads[0];
    // When rsp lies in the guard there is no readable memory around it, so the range isn't
    // checked; the dump must still parse and hold its thread.
    if (c.stack_covers_rsp) {
      EXPECT_LE(thread.stack_start, thread.rsp);
      EXPECT_GT(thread.stack_start + thread.stack.size(), thread.rsp);
    }
    ASSERT_TRUE(dump->exception);
    // The report and the dump are written separately, so they are compared with each other as well
    // as with the table.
    EXPECT_EQ(Code(dump->exception->code), report["code"]);
    EXPECT_TRUE(ListCrashFiles(folder, "tmp").empty());
    fs::remove_all(folder);
  }
}

// Two threads compete for the one watcher. Exactly one report and one dump may come out, and they
// must belong together, which CheckedDump tests by id and address.
TEST(CrashReporter, TwoThreadsFailingAtOnceLeaveOneReport) {
  const fs::path folder = TempFolder("twins");
  const int status = RunChild(folder, "twins");
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  const Json report = OnlyReport(folder);
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["access"], "write 0x10");
  EXPECT_FALSE(report["stack"].empty());
  EXPECT_TRUE(CheckedDump(folder, report));
  EXPECT_EQ(ListCrashFiles(folder, "dmp").size(), 1u);
  fs::remove_all(folder);
}

TEST(CrashReporter, AHeldLogTailCostsTheLinesNotTheReport) {
  const fs::path folder = TempFolder("log_busy");
  const int status = RunChild(folder, "log-busy");
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  const Json report = OnlyReport(folder);
  ASSERT_TRUE(report.is_object());
  // The reporter doesn't wait for the log when another holder has it: this one placeholder line
  // takes the place of the log lines.
  EXPECT_EQ(report["log"], Json::array({std::string(msg::kLogRingBusy)}));
  EXPECT_EQ(report["access"], "write 0x10");
  EXPECT_FALSE(report["stack"].empty());  // the second write came through
  EXPECT_TRUE(CheckedDump(folder, report));
  fs::remove_all(folder);
}

TEST(CrashReporter, ASecondInstallAddsNoThreadAndNoHook) {
  const fs::path folder = TempFolder("twice");
  const int status = RunChild(folder, "install-twice");
  ASSERT_TRUE(WIFEXITED(status)) << status;
  // The child ends with the exit code of a panic, so the files counted below come from that panic.
  EXPECT_EQ(WEXITSTATUS(status), 101);
  EXPECT_EQ(Read(folder / "marks.txt"), "2\n");  // the main thread and one "host-crash"
  // A second hook would have handed the panic over twice.
  EXPECT_EQ(ListCrashFiles(folder, "json").size(), 1u);
  EXPECT_EQ(ListCrashFiles(folder, "dmp").size(), 1u);
  // The second call's folder was made, but its config was dropped.
  EXPECT_TRUE(fs::is_directory(folder / "second"));
  // The config of the first call stays in force, so the panic's files must land in the first
  // folder and none here.
  EXPECT_TRUE(fs::is_empty(folder / "second"));
  fs::remove_all(folder);
}

// Names of two digits sort the same as text and as numbers, so the listing's first entry is the
// oldest one kept.
TEST(CrashReporter, RetentionKeepsTheNewestAndDropsHalfWrittenFiles) {
  const fs::path folder = TempFolder("retention");
  // Seven dumps, 10 to 16: keeping 5 drops 10 and 11, and 12 becomes the first.
  for (int i = 10; i < 17; ++i) std::ofstream(folder / (std::to_string(i) + ".dmp")) << "x";
  // Twenty-five reports, 10 to 34: keeping 20 drops 10 to 14, and 15 becomes the first.
  for (int i = 10; i < 35; ++i) std::ofstream(folder / (std::to_string(i) + ".json")) << "{}";
  // Half-written files are removed whatever their number and don't count towards the limits of 5
  // and 20.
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

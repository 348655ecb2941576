// --crash-test end to end: zantrel-host, run from a copy in a folder of the test's own, draws
// the triangle example on the software Vulkan driver until the pump fires the test; the report
// and the minidump land in the "crashes" folder beside the copy.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/src/process/messages.h"
#include "host/src/product/crash_report.h"
#include "host/src/product/messages.h"
#include "host/src/product/product.h"
#include "host/src/shell/host_copy_run.h"
#include "host/src/window/window_messages.h"
#include "platform/crash/minidump_reader.h"

namespace zantrel_host {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing_host::Ending;
using testing_host::HostCopy;
using testing_host::ReadFile;

const std::string kTriangle = std::string(ZANTREL_SOURCE_DIR) + "/examples/triangle.js";

// The highest frame count among the results the example printed, one JSON line per frame.
int LastFrame(const std::string& out) {
  int last = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const Json result = Json::parse(line, nullptr, false);
    if (result.is_object() && result["frames"].is_number_integer()) last = std::max(last, result["frames"].get<int>());
  }
  return last;
}

// The test fires after 60 frames or 15 s from the process's start, whichever comes first. A
// loaded machine can draw fewer than 60 frames in 15 s, so the frame count is checked only for a
// run that ended before the time rule could have fired.
struct TimedEnding {
  Ending ending;
  bool within_time_rule = false;
};

TimedEnding RunTimed(const HostCopy& host, const std::vector<std::string>& args) {
  const auto start = std::chrono::steady_clock::now();
  TimedEnding timed{host.Run(args)};
  timed.within_time_rule = std::chrono::steady_clock::now() - start < std::chrono::seconds(15);
  return timed;
}

void ExpectSixtyFramesUnlessTimeFired(const TimedEnding& timed) {
  if (timed.within_time_rule) EXPECT_GE(LastFrame(timed.ending.out), 60);
}

// The one report in the crash folder with its minidump of the same id beside it.
Json OnlyReport(const HostCopy& host) {
  const auto reports = ListCrashFiles(host.crash_folder(), "json");
  const auto dumps = ListCrashFiles(host.crash_folder(), "dmp");
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_EQ(dumps.size(), 1u);
  if (reports.size() != 1 || dumps.size() != 1) return nullptr;
  EXPECT_EQ(reports[0].stem(), dumps[0].stem());
  std::string error;
  EXPECT_TRUE(zplatform::minidump::ReadDump(ReadFile(dumps[0]), error)) << error;
  return Json::parse(ReadFile(reports[0]));
}

TEST(CrashTestRun, SehFromADrawingScriptFiresAt60FramesOnItsOwnThread) {
  const HostCopy host("seh");
  const TimedEnding timed = RunTimed(host, {kTriangle, "--crash-test", "seh"});
  const Ending& ending = timed.ending;
  ASSERT_FALSE(ending.exited) << ending.err;
  EXPECT_EQ(ending.signal, SIGSEGV) << ending.err;
  ExpectSixtyFramesUnlessTimeFired(timed);
  EXPECT_NE(ending.err.find(window_msg::CrashTestLine("seh") + "\n"), std::string::npos) << ending.err;

  const Json report = OnlyReport(host);
  ASSERT_TRUE(report.is_object()) << ending.err;
  EXPECT_EQ(report["kind"], "seh");
  EXPECT_EQ(report["version"], std::string(HostVersion()));
  EXPECT_EQ(report["product"], false);
  EXPECT_EQ(report["args"], Json::array({host.exe().string(), kTriangle, "--crash-test", "seh"}));
  EXPECT_EQ(report["code"], "0xc0000005");
  EXPECT_EQ(report["codeName"], "EXCEPTION_ACCESS_VIOLATION");
  EXPECT_EQ(report["access"], "write 0x10");
  EXPECT_EQ(report["module"], "zantrel-host");
  ASSERT_TRUE(report["stack"].is_array());
  // The failing frame, then its callers down to the thread's start.
  EXPECT_GE(report["stack"].size(), 3u) << report["stack"].dump();
  // Both writes were made: the line comes twice.
  const std::string written = msg::CrashReportWritten((host.crash_folder() / (report["id"].get<std::string>() + ".json")).string());
  const size_t first = ending.err.find(written);
  ASSERT_NE(first, std::string::npos) << ending.err;
  EXPECT_NE(ending.err.find(written, first + written.size()), std::string::npos) << ending.err;
}

TEST(CrashTestRun, PanicFromADrawingScriptReportsBeforeThePanicLine) {
  const HostCopy host("panic");
  const TimedEnding timed = RunTimed(host, {kTriangle, "--crash-test", "panic"});
  const Ending& ending = timed.ending;
  ASSERT_TRUE(ending.exited) << ending.signal << ending.err;
  EXPECT_EQ(ending.exit_code, 101) << ending.err;
  ExpectSixtyFramesUnlessTimeFired(timed);

  const Json report = OnlyReport(host);
  ASSERT_TRUE(report.is_object()) << ending.err;
  EXPECT_EQ(report["kind"], "panic");
  const std::string panic = report["panic"];
  EXPECT_EQ(panic.rfind(std::string(window_msg::kCrashTestPanic) + " at host/src/window/pump.cc:", 0), 0u) << panic;
  EXPECT_TRUE(panic.ends_with(" (thread main)")) << panic;
  EXPECT_FALSE(report["stack"].empty());
  EXPECT_EQ(report["module"], "zantrel-host");

  const size_t test_line = ending.err.find(window_msg::CrashTestLine("panic") + "\n");
  const size_t report_line = ending.err.find("[host] crash report ");
  const size_t panic_line = ending.err.find(msg::PanicLine(window_msg::kCrashTestPanic));
  ASSERT_NE(test_line, std::string::npos) << ending.err;
  ASSERT_NE(report_line, std::string::npos) << ending.err;
  ASSERT_NE(panic_line, std::string::npos) << ending.err;
  EXPECT_LT(test_line, report_line);
  EXPECT_LT(report_line, panic_line);
}

}  // namespace
}  // namespace zantrel_host

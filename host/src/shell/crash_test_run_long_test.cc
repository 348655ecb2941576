// --crash-test without frames: a script that draws nothing for 20 s, so the pump fires the test
// only once more than 15 s have passed since the start. A real process cannot be given a test
// clock, so this run takes its 15 s: label "long". The pump's own tests drive the rule with a
// virtual clock.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/src/product/crash_report.h"
#include "host/src/shell/host_copy_run.h"
#include "host/src/window/window_messages.h"

namespace zantrel_host {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing_host::Ending;
using testing_host::HostCopy;

// Timers keep the loop turning; no animation frame is ever asked for.
constexpr std::string_view kNoFrames = R"(const end = performance.now() + 20000;
await new Promise((resolve) => {
  const tick = () => (performance.now() >= end ? resolve() : setTimeout(tick, 100));
  tick();
});
)";

TEST(CrashTestRunLong, PanicWithoutFramesFiresAfter15sAndIsTheNewestPendingReport) {
  const HostCopy host("no_frames");
  const fs::path script = host.dir() / "no_frames.js";
  std::ofstream(script) << kNoFrames;
  // A report of an earlier run, which the new one must come before.
  const std::string earlier = "20200101-000000-000-seh";
  fs::create_directories(host.crash_folder());
  std::ofstream(host.crash_folder() / (earlier + ".json")) << R"({"id": ")" << earlier << R"(", "kind": "seh"})";

  const Ending ending = host.Run({script.string(), "--crash-test", "panic"});
  ASSERT_TRUE(ending.exited) << ending.signal << ending.err;
  EXPECT_EQ(ending.exit_code, 101) << ending.err;
  EXPECT_NE(ending.err.find(window_msg::CrashTestLine("panic") + "\n"), std::string::npos) << ending.err;

  const std::vector<Json> pending = PendingCrashReports(host.crash_folder(), 3);
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_NE(pending[0]["id"], earlier);
  EXPECT_EQ(pending[0]["report"]["kind"], "panic");
  EXPECT_EQ(pending[0]["report"]["panic"].get<std::string>().rfind(std::string(window_msg::kCrashTestPanic), 0), 0u);
  EXPECT_TRUE(fs::exists(host.crash_folder() / (pending[0]["id"].get<std::string>() + ".dmp")));
  EXPECT_EQ(pending[1]["id"], earlier);
}

}  // namespace
}  // namespace zantrel_host

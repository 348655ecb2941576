// The adapter a run gets, as the built zantrel-host describes it: on lavapipe the "[host] gpu"
// line of the real adapter, and with no Vulkan driver at all (VK_DRIVER_FILES naming none) no
// adapter, which a script shrugs off.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/src/product/adapter_probe.h"
#include "host/src/product/gpu_info.h"
#include "host/src/product/messages.h"
#include "platform/gpu/instance.h"

extern char** environ;

namespace zantrel_host {
namespace {

using testing::Contains;
using testing::HasSubstr;
using testing::Not;

struct HostRun {
  int exit_code = -1;
  std::string err;
  std::vector<std::string> lines;
};

HostRun RunHost(std::vector<std::string> args, const std::map<std::string, std::string>& vars) {
  int err_pipe[2];
  EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  args.insert(args.begin(), ZANTREL_HOST_EXE);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view var(*e);
    if (var.starts_with("ZANTREL_") || vars.contains(std::string(var.substr(0, var.find('='))))) {
      continue;
    }
    env.emplace_back(var);
  }
  for (const auto& [k, v] : vars) env.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, ZANTREL_HOST_EXE, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(err_pipe[1]);
  HostRun run;
  EXPECT_EQ(rc, 0);
  char buf[4096];
  ssize_t n;
  while ((n = ::read(err_pipe[0], buf, sizeof buf)) > 0) run.err.append(buf, static_cast<size_t>(n));
  ::close(err_pipe[0]);
  int status = 0;
  if (rc == 0) ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  size_t start = 0;
  for (size_t nl; (nl = run.err.find('\n', start)) != std::string::npos; start = nl + 1) {
    run.lines.push_back(run.err.substr(start, nl - start));
  }
  return run;
}

// An empty script ends the run at its first frame.
class EmptyScript : public testing::Environment {
 public:
  void SetUp() override { std::ofstream("empty.js", std::ios::app); }
};
const testing::Environment* const kEmptyScript =
    testing::AddGlobalTestEnvironment(new EmptyScript);

int CountPrefix(const std::vector<std::string>& lines, std::string_view prefix) {
  int n = 0;
  for (const auto& line : lines) n += line.starts_with(prefix) ? 1 : 0;
  return n;
}

TEST(ProductStartRunTest, LavapipeIsTheAdapterAndTheRunSaysSo) {
  const auto gpu = ProbeAdapter(zplatform::gpu::Backend::kVulkan, false);
  ASSERT_TRUE(gpu.has_value()) << "lavapipe is part of the set-up";
  // The software driver is the only adapter here: a CPU adapter is not skipped.
  EXPECT_THAT(gpu->name, testing::StartsWith("llvmpipe")) << gpu->name;
  EXPECT_EQ(gpu->vendor, 0x10005u);
  EXPECT_FALSE(gpu->driver.empty());
  EXPECT_EQ(gpu->driver_nv, "");
  EXPECT_TRUE(gpu->large_memory);  // its one heap is the machine's memory
  EXPECT_EQ(GpuInfoJson(gpu, false, 0)["name"], gpu->name);

  for (const char* adapter : {"high", "low"}) {
    SCOPED_TRACE(adapter);
    const HostRun run = RunHost({"empty.js", "--adapter", adapter}, {});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.lines, Contains(msg::GpuLine(*gpu, false, 0))) << run.err;
    EXPECT_EQ(CountPrefix(run.lines, "[host] gpu "), 1) << run.err;
  }
  const HostRun safe = RunHost({"empty.js", "--safe-mode", "1"}, {});
  EXPECT_THAT(safe.lines, Contains(msg::GpuLine(*gpu, false, 1))) << safe.err;
}

// Start-up runs the probe on a thread of its own beside the engine's start: the answer is the
// one the inline probe gives, and its instance is kept for the script only when asked.
TEST(ProductStartRunTest, TheProbeOnItsThreadAnswersAsInlineAndKeepsItsInstanceWhenAsked) {
  const auto inline_gpu = ProbeAdapter(zplatform::gpu::Backend::kVulkan, false);
  ASSERT_TRUE(inline_gpu.has_value());
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    AdapterProbe probe(zplatform::gpu::Backend::kVulkan, false, keep);
    const auto gpu = probe.Take();
    ASSERT_TRUE(gpu.has_value());
    EXPECT_EQ(msg::GpuLine(*gpu, false, 0), msg::GpuLine(*inline_gpu, false, 0));
    EXPECT_EQ(static_cast<bool>(zplatform::gpu::TakeKeptInstance()), keep);
  }
}

TEST(ProductStartRunTest, WithoutAVulkanDriverAScriptPrintsNoGpuLine) {
  const std::string none = testing::TempDir() + "no-such-driver.json";
  const HostRun run = RunHost({"empty.js"}, {{"VK_DRIVER_FILES", none}, {"VK_ICD_FILENAMES", none}});
  EXPECT_EQ(CountPrefix(run.lines, "[host] gpu "), 0) << run.err;
  // No page: nothing to send to the browser's own WebGPU.
  EXPECT_THAT(run.lines, Not(Contains(std::string(msg::kNoUsableAdapter)))) << run.err;
}

}  // namespace
}  // namespace zantrel_host

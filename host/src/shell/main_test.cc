// Runs the built zantrel-host and checks what a user sees: exit codes and stderr.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/src/command_line/messages.h"
#include "host/src/product/messages.h"
#include "host/src/product/product.h"
#include "host/src/shell/messages.h"
#include "host/src/window/window_messages.h"

extern char** environ;

namespace zantrel_host {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

struct HostRun {
  int exit_code = -1;  // -1 when the process did not exit normally
  int signal = 0;
  std::string err;
  std::vector<std::string> lines;  // stderr split at line feeds
};

std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// The test's environment without ZANTREL_ settings, plus `vars`.
std::vector<std::string> ChildEnv(const std::map<std::string, std::string>& vars) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with("ZANTREL_")) continue;
    env.emplace_back(*e);
  }
  for (const auto& [k, v] : vars) env.push_back(k + "=" + v);
  return env;
}

// Starts the executable `exe` with `args`. With `closed_stderr` its stderr is a pipe nobody
// reads.
HostRun RunExe(const std::string& exe, std::vector<std::string> args,
               std::map<std::string, std::string> vars = {}, bool closed_stderr = false) {
  int err_pipe[2];
  EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
  if (closed_stderr) ::close(err_pipe[0]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // The child must start with SIGPIPE at its default, whatever the test runner set.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  args.insert(args.begin(), exe);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = ChildEnv(vars);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(err_pipe[1]);
  HostRun run;
  EXPECT_EQ(rc, 0);
  if (rc != 0) return run;
  if (!closed_stderr) {
    run.err = ReadAll(err_pipe[0]);
    ::close(err_pipe[0]);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  size_t start = 0;
  for (size_t nl; (nl = run.err.find('\n', start)) != std::string::npos; start = nl + 1) {
    run.lines.push_back(run.err.substr(start, nl - start));
  }
  return run;
}

// Starts zantrel-host as built.
HostRun RunHost(std::vector<std::string> args, std::map<std::string, std::string> vars = {},
                bool closed_stderr = false) {
  return RunExe(ZANTREL_HOST_EXE, std::move(args), std::move(vars), closed_stderr);
}

std::string Version(bool product) { return msg::VersionLine(HostVersion(), product); }

// The script the runs below name: an empty one, which ends the run at its first frame, so each
// run shows only what start-up and shutdown print. It stays in the test's working directory:
// test processes run in parallel, and one must not remove it under another.
class GameScript : public testing::Environment {
 public:
  void SetUp() override { std::ofstream("game.js", std::ios::app); }
};
const testing::Environment* const kGameScript =
    testing::AddGlobalTestEnvironment(new GameScript);

TEST(HostMainTest, HelpPrintsTheUsageAndExitsWithTwo) {
  for (const char* flag : {"--help", "-h"}) {
    const HostRun run = RunHost({"game.js", flag});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err, msg::UsageText() + "\n");
  }
}

TEST(HostMainTest, CommandLineErrorsPrintTheirMessageAndExitWithTwo) {
  HostRun run = RunHost({"--backend", "dx11", "game.js"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, msg::BackendMessage("dx11") + "\n");  // nothing else, not even the version

  run = RunHost({"game.js", "--frames"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, msg::OptionWithoutValue("--frames") + "\n");

  run = RunHost({"g\xff.js"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, std::string(msg::kNotUtf8Argument) + "\n");

  run = RunHost({"--fullscreen", "game.js"}, {{"ZANTREL_BACKGROUND", "1"}});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, std::string(msg::kBackgroundExcludesFullscreen) + "\n");
}

TEST(HostMainTest, ScriptModePrintsVersionAndShaderCompiler) {
  const HostRun run = RunHost({"game.js"});
  EXPECT_EQ(run.exit_code, 0);
  // Then the exit summary of the own swapchain, through which a headless canvas presents.
  ASSERT_GE(run.lines.size(), 2u) << run.err;
  EXPECT_EQ(run.lines[0], Version(false));
  EXPECT_EQ(run.lines[1], msg::kShaderCompilerFxc);
}

TEST(HostMainTest, VulkanBackendPrintsNoShaderCompilerLine) {
  const HostRun run = RunHost({"game.js", "--backend", "vulkan"});
  EXPECT_EQ(run.exit_code, 0);
  // Only the version before the own swapchain's exit summary (a headless canvas's).
  ASSERT_FALSE(run.lines.empty()) << run.err;
  EXPECT_EQ(run.lines[0], Version(false));
  EXPECT_THAT(run.lines, testing::Not(testing::Contains(std::string(msg::kShaderCompilerFxc))));
}

TEST(HostMainTest, ShaderCompilerFromDxcOptionOrEnvironment) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("zantrel_main_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path dxc = dir / "libdxcompiler.so";
  std::ofstream(dxc) << "x";

  HostRun run = RunHost({"game.js", "--dxc", dxc.string()});
  EXPECT_THAT(run.lines, testing::Contains(msg::ShaderCompilerDxc(dxc.string())));
  run = RunHost({"game.js"}, {{"ZANTREL_DXC", dxc.string()}});
  EXPECT_THAT(run.lines, testing::Contains(msg::ShaderCompilerDxc(dxc.string())));
  // A folder is not a compiler.
  run = RunHost({"game.js", "--dxc", dir.string()});
  EXPECT_THAT(run.lines, testing::Contains(std::string(msg::kShaderCompilerFxc)));
  fs::remove_all(dir);
}

// The folder the built zantrel-host looks in, as the host itself names it.
std::string BuildDir() { return fs::canonical(ZANTREL_HOST_EXE).parent_path().string(); }

const std::string kSlMissing = " missing (python -I native/sdk/fetch.py --copy-to <exe dir>)";
const std::string kFfxMissing =
    " missing (python -I native/sdk/fetch.py --ffx --copy-to <exe dir>)";
const std::string kXessMissing =
    " missing (python -I native/sdk/fetch.py --xess --copy-to <exe dir>)";

TEST(HostMainTest, VendorLibraryFailureOutsideProductModeExitsWithOne) {
  // build/ holds no vendor file.
  HostRun run = RunHost({"game.js", "--swapchain", "own", "--sl", "--fsr"});
  EXPECT_EQ(run.exit_code, 1);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.back(), "[host] --sl: " + BuildDir() + "/libsl.interposer.so" + kSlMissing);

  run = RunHost({"game.js", "--fsr"});
  EXPECT_EQ(run.exit_code, 1);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.back(),
            "[host] --fsr: " + BuildDir() + "/libamd_fidelityfx_loader_dx12.so" + kFfxMissing);

  run = RunHost({"game.js", "--xess"});
  EXPECT_EQ(run.exit_code, 1);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.back(), "[host] --xess: " + BuildDir() + "/libxess.so" + kXessMissing);
}

TEST(HostMainTest, ProductModeReportsMissingLibrariesAndGoesOn) {
  // The start goes on past the vendor libraries to the window and the page set-up, which an
  // unreadable init file ends with exit code 1 before any browser starts.
  namespace fs = std::filesystem;
  const fs::path data =
      fs::temp_directory_path() / ("zantrel_main_data_" + std::to_string(::getpid()));
  fs::remove_all(data);
  const std::string missing = (data / "missing-init.js").string();
  const HostRun run =
      RunHost({"--data", data.string(), "--wire-init", missing}, {{"ZANTREL_CROSS", "0"}});
  EXPECT_EQ(run.exit_code, 1);
  // Everything the console got is in host.log too, the version line first.
  std::ifstream log_file(data / "host.log", std::ios::binary);
  const std::string log{std::istreambuf_iterator<char>(log_file), {}};
  EXPECT_EQ(log, run.err);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.front(), Version(true));
  fs::remove_all(data);
  // Streamline is not even looked for: the adapter (lavapipe) is not NVIDIA's.
  EXPECT_THAT(run.lines,
              testing::IsSupersetOf({
                  Version(true),
                  std::string(msg::kShaderCompilerFxc),
                  "[host] --fsr: " + BuildDir() + "/libamd_fidelityfx_loader_dx12.so" + kFfxMissing,
                  "[host] --xess: " + BuildDir() + "/libxess.so" + kXessMissing,
              }));
  EXPECT_THAT(run.lines, testing::Not(testing::Contains(
                             "[host] --sl: " + BuildDir() + "/libsl.interposer.so" + kSlMissing)));
  // The own swapchain exists by then: its exit summary follows the error.
  EXPECT_THAT(run.lines,
              testing::Contains("[host] --wire-init " + missing + ": No such file or directory"));
}

// The page view set-up as the executable runs it, in a folder of its own: a page run's page must
// lie under the current directory and its init files must read, or the run ends before any
// browser starts.
TEST(HostMainTest, PageViewSetUpTable) {
  namespace fs = std::filesystem;
  const fs::path root =
      fs::temp_directory_path() / ("zantrel_page_setup_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "game");
  for (const char* file : {"game/page.html", "game/a.js", "outside.html"}) {
    std::ofstream(root / file) << "";
  }
  const fs::path old_cwd = fs::current_path();
  fs::current_path(root / "game");
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string line;
  } cases[] = {
      {{"--wire", "../outside.html"}, 1, "[host] --wire: the page must be under the cwd"},
      {{"--wire", "missing.html?x=1"}, 1, "[host] --hud missing.html: No such file or directory"},
      {{"--wire", "page.html", "--wire-init", "a.js", "--wire-init", "missing.js"}, 1,
       "[host] --wire-init missing.js: No such file or directory"},
  };
  for (const Case& c : cases) {
    const HostRun run = RunHost(c.args, {{"ZANTREL_CROSS", "0"}});
    EXPECT_EQ(run.exit_code, c.exit_code) << c.line;
    EXPECT_THAT(run.lines, testing::Contains(c.line));
  }


  // A --hud overlay in a script run is served from its own folder, wherever that is, gets no
  // browser switches, and its browser ends with the run.
  fs::create_directories(root / "over lay");
  std::ofstream(root / "over lay" / "h #1.html") << "<p>hud</p>";
  // The overlay keeps a script alive; this one ends at its first frame.
  std::ofstream(root / "game" / "hud.js") << "requestAnimationFrame(() => host.exit(0));";
  const std::string data = (root / "data").string();
  const HostRun run = RunHost({"hud.js", "--swapchain", "own", "--hud", "../over lay/h #1.html?x=1",
                               "--hud-data", data},
                              {{"ZANTREL_CROSS", "0"}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  int ready_lines = 0;
  for (const std::string& line : run.lines) {
    if (line.starts_with("[host] HUD WebView2 ready in ") &&
        line.ends_with("): https://game.zantrel.invalid/h%20%231.html")) {
      ++ready_lines;
    }
    EXPECT_FALSE(line.starts_with("[host] wire: WebView2 args")) << line;
  }
  EXPECT_EQ(ready_lines, 1) << run.err;
  // No process of the browser outlives the run: a second browser takes the same folder at once
  // (one still running would hold it and make the next start fail).
  const HostRun again = RunHost({"hud.js", "--swapchain", "own", "--hud", "../over lay/h #1.html",
                                 "--hud-data", data},
                                {{"ZANTREL_CROSS", "0"}});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  fs::current_path(old_cwd);
  fs::remove_all(root);
}

TEST(HostMainTest, TheTestKeysHostLoadsTheSignedStandIns) {
  const fs::path behaviour = fs::absolute("xess-standin.json");
  std::ofstream(behaviour) << R"({"version": [1, 3, 0]})";
  const HostRun run = RunExe(ZANTREL_TESTKEYS_HOST_EXE,
                             {"game.js", "--sl", "--fsr", "--xess", "--swapchain", "own"},
                             {{"ZANTREL_STANDIN_XESS", behaviour.string()}});
  EXPECT_THAT(run.lines, testing::IsSupersetOf({
                             std::string(msg::kStreamlineReady),
                             std::string(msg::kFfxReady),
                             msg::XessReady("1.3.0"),
                         }));
  EXPECT_EQ(msg::XessReady("1.3.0"), "[host] xess sdk 1.3.0 loaded (libxess.so)");
  EXPECT_EQ(msg::kFfxReady, "[host] fidelityfx sdk 2.3.0 loaded (libamd_fidelityfx_loader_dx12.so)");
}

TEST(HostMainTest, TheShippedHostTrustsNoKey) {
  // zantrel-host beside copies of the signed stand-ins: signed, but by no key it trusts.
  // In the build tree, so that the executable can be linked rather than copied.
  const fs::path dir = fs::absolute("shipped-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::error_code linked;
  fs::create_hard_link(ZANTREL_HOST_EXE, dir / "zantrel-host", linked);
  if (linked) fs::copy_file(ZANTREL_HOST_EXE, dir / "zantrel-host");
  for (const auto& entry : fs::directory_iterator(ZANTREL_TESTKEYS_DIR)) {
    if (entry.is_regular_file() && entry.path().filename().string().starts_with("lib")) {
      fs::copy_file(entry.path(), dir / entry.path().filename());
    }
  }
  const std::string exe = (dir / "zantrel-host").string();
  const std::string canonical = fs::canonical(dir).string();
  struct Case {
    const char* option;
    const char* file;
  } cases[] = {{"--sl", "libsl.interposer.so"},
               {"--fsr", "libamd_fidelityfx_loader_dx12.so"},
               {"--xess", "libxess.so"}};
  for (const Case& c : cases) {
    const HostRun run = RunExe(exe, {"game.js", "--swapchain", "own", c.option});
    EXPECT_EQ(run.exit_code, 1) << c.option;
    ASSERT_FALSE(run.lines.empty()) << c.option;
    EXPECT_EQ(run.lines.back(), std::string("[host] ") + c.option + ": " + canonical + "/" +
                                    c.file + ": signature not valid (WinVerifyTrust 0x800b0109)");
  }
  fs::remove_all(dir);
}

TEST(HostMainTest, LogLevelFromTheEnvironment) {
  const std::string debug_line = "[DEBUG host] " + std::string(msg::kConsoleAttachNoop);
  EXPECT_THAT(RunHost({"game.js"}, {{"ZANTREL_LOG", "Debug"}}).lines,
              testing::Contains(debug_line));
  EXPECT_THAT(RunHost({"game.js"}, {{"ZANTREL_LOG", "trace"}}).lines,
              testing::Contains(debug_line));
  EXPECT_THAT(RunHost({"game.js"}, {{"ZANTREL_LOG", "verbose"}}).lines,
              Not(testing::Contains(debug_line)));
  EXPECT_THAT(RunHost({"game.js"}).lines, Not(testing::Contains(debug_line)));
}

TEST(HostMainTest, AClosedStderrDoesNotEndTheProcess) {
  HostRun run = RunHost({"game.js"}, {{"ZANTREL_LOG", "debug"}}, /*closed_stderr=*/true);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_code, 0);
  run = RunHost({"--help"}, {}, /*closed_stderr=*/true);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_code, 2);
  run = RunHost({"game.js", "--xess"}, {}, /*closed_stderr=*/true);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_code, 1);
}

}  // namespace
}  // namespace zantrel_host

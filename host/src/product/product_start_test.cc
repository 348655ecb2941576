// Product starts in child processes (product_start_child): the crash-loop guard across killed
// and confirmed runs, and a missing browser runtime in a background run and without a display.
// The confirmation's rules on a loaded host file run in this process.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/src/product/crash_report.h"
#include "host/src/product/host_json.h"
#include "host/src/product/messages.h"
#include "host/src/product/product.h"
#include "host/src/product/test_files.h"

extern char** environ;

namespace zantrel_host {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;
using testing_files::ReadFile;
using testing_files::TempFolder;
constexpr char kArea[] = "product_start";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

// A started child: its stdout is read line by line, its stderr collected at the end.
class Child {
 public:
  Child(std::vector<std::string> args, const std::map<std::string, std::string>& vars) {
    int out[2], err[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    args.insert(args.begin(), ZANTREL_PRODUCT_START_CHILD);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (entry.starts_with("ZANTREL_") || entry.starts_with("DISPLAY=")) continue;
      env.emplace_back(entry);
    }
    for (const auto& [k, v] : vars) env.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, ZANTREL_PRODUCT_START_CHILD, &actions, nullptr, argv.data(),
                          envp.data()),
              0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    ::close(out_);
    ::close(err_);
  }

  // The next line of stdout; empty at its end.
  std::string ReadLine() {
    std::string line;
    char c;
    while (::read(out_, &c, 1) == 1) {
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }

  // Waits for the end; the exit code, or -signal.
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(err_, buf, sizeof buf)) > 0) err_text_.append(buf, static_cast<size_t>(n));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  int Kill() {
    ::kill(pid_, SIGKILL);
    return Wait();
  }
  pid_t pid() const { return pid_; }
  const std::string& err() const { return err_text_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string err_text_;
};

Json Guard(const fs::path& data) {
  const Json host = Json::parse(ReadFile(data / "host.json"), nullptr, false);
  return host.is_object() && host.contains("guard") ? host["guard"] : Json();
}

TEST(ProductStartTest, TheGuardCountsKilledStartsUntilOneIsConfirmed) {
  const fs::path data = TempFolder(kArea, "guard");
  // Each start is killed after it has started and before it confirms.
  for (uint32_t run = 0; run < 4; ++run) {
    SCOPED_TRACE(run);
    Child child({data.string(), "--wait"}, {});
    const Json state = Json::parse(child.ReadLine(), nullptr, false);
    ASSERT_EQ(child.ReadLine(), "waiting");
    // Written before the run goes on, so a kill at any later moment counts.
    EXPECT_EQ(Guard(data), Json::parse(R"({"fails": )" + std::to_string(run) +
                                       R"(, "pending": true})"));
    EXPECT_EQ(child.Kill(), -SIGKILL);
    EXPECT_EQ(state["failedStarts"], run);
    const uint8_t mode = run < 2 ? 0 : (run == 2 ? 1 : 2);
    EXPECT_EQ(state["safeMode"], mode);
    EXPECT_EQ(state["gpu"]["safeMode"], mode);
    EXPECT_EQ(state["fsr"], mode == 0);
    EXPECT_EQ(state["wireNative"], mode == 2);
    EXPECT_EQ(state["rayQueryOff"], mode != 0);
    const auto lines = Lines(child.err());
    if (run >= 2) {
      EXPECT_THAT(lines, Contains(msg::FailedStartsLine(run, mode))) << child.err();
    } else {
      EXPECT_THAT(child.err(), Not(HasSubstr("failed starts in a row"))) << child.err();
    }
  }

  // A confirmed start resets the guard on disk; a second confirmation does nothing.
  Child confirmed({data.string(), "--confirm", "first", "--confirm", "second"}, {});
  const Json state = Json::parse(confirmed.ReadLine(), nullptr, false);
  EXPECT_EQ(confirmed.Wait(), 0);
  EXPECT_EQ(state["failedStarts"], 4);
  EXPECT_EQ(state["safeMode"], 2);
  EXPECT_EQ(Guard(data), Json::parse(R"({"fails": 0, "pending": false})"));
  const auto lines = Lines(confirmed.err());
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("[host] start ok ("); }),
            1)
      << confirmed.err();
  EXPECT_THAT(confirmed.err(), HasSubstr("[host] start ok (first, ")) << confirmed.err();
  EXPECT_THAT(confirmed.err(), HasSubstr(" s): crash-loop guard reset\n")) << confirmed.err();
  // host.log holds the same lines.
  EXPECT_THAT(ReadFile(data / "host.log"), HasSubstr("[host] start ok (first, "));

  // The next start is a first one again.
  Child next({data.string()}, {});
  EXPECT_EQ(Json::parse(next.ReadLine(), nullptr, false)["failedStarts"], 0);
  EXPECT_EQ(next.Wait(), 0);
  EXPECT_EQ(Guard(data), Json::parse(R"({"fails": 0, "pending": true})"));
  fs::remove_all(data);
}

TEST(ProductStartTest, OtherMembersOfHostJsonStayInTheirPlace) {
  const fs::path data = TempFolder(kArea, "members");
  WriteHostJson(HostJson{data / "host.json",
                         Json::parse(R"({"foo": [1], "guard": {"fails": 2, "pending": true},
                                         "window": {"mode": "windowed", "w": 800, "h": 600}})")});
  Child child({data.string(), "--safe-mode", "0"}, {});
  const Json state = Json::parse(child.ReadLine(), nullptr, false);
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_THAT(Lines(child.err()), Contains(msg::FailedStartsLine(3, 2)));
  EXPECT_EQ(state["safeMode"], 0);  // --safe-mode wins over the guard
  EXPECT_EQ(state["fsr"], true);
  const Json host = Json::parse(ReadFile(data / "host.json"));
  std::vector<std::string> keys;
  for (const auto& [key, value] : host.items()) keys.push_back(key);
  EXPECT_THAT(keys, testing::ElementsAre("foo", "guard", "window"));
  EXPECT_EQ(host["guard"], Json::parse(R"({"fails": 3, "pending": true})"));
  fs::remove_all(data);
}

// The crash reporter carries the run's GPU information and safe mode; the next start hands the
// report to the page and says so.
TEST(ProductStartTest, ReportsCarryTheGpuAndReachTheNextStart) {
  const fs::path data = TempFolder(kArea, "reports");
  Child crashing({data.string(), "--safe-mode", "1", "--panic"}, {});
  const Json state = Json::parse(crashing.ReadLine(), nullptr, false);
  EXPECT_EQ(crashing.Wait(), 101) << crashing.err();
  const auto reports = ListCrashFiles(data / "crashes", "json");
  ASSERT_EQ(reports.size(), 1u) << crashing.err();
  const Json report = Json::parse(ReadFile(reports[0]));
  EXPECT_EQ(report["kind"], "panic");
  EXPECT_EQ(report["gpu"], state["gpu"]);
  EXPECT_EQ(report["gpu"]["safeMode"], 1);
  EXPECT_EQ(report["safeMode"], 1);
  EXPECT_EQ(report["product"], true);
  EXPECT_EQ(report["version"], HostVersion());

  Child next({data.string()}, {});
  EXPECT_EQ(Json::parse(next.ReadLine(), nullptr, false)["crashes"], 1);
  EXPECT_EQ(next.Wait(), 0);
  EXPECT_THAT(Lines(next.err()), Contains(msg::EarlierCrashReportsLine(1))) << next.err();
  fs::remove_all(data);
}

// No box without a display or in a background run: the line, exit code 4, and the guard never
// started.
TEST(ProductStartTest, AMissingRuntimeEndsTheRunWithFour) {
  for (const bool background : {true, false}) {
    SCOPED_TRACE(background);
    const fs::path data = TempFolder(kArea, background ? "runtime_bg" : "runtime");
    std::map<std::string, std::string> vars;
    if (background) vars["ZANTREL_BACKGROUND"] = "1";
    Child child({data.string(), "--runtime", "none"}, vars);
    EXPECT_EQ(child.ReadLine(), "");  // it never got past the check
    EXPECT_EQ(child.Wait(), 4);
    EXPECT_EQ(Lines(child.err()).back(), msg::kRuntimeMissing) << child.err();
    EXPECT_FALSE(fs::exists(data / "host.json"));
    fs::remove_all(data);
  }
}

// The confirmation on a loaded host file, outside a child: the file is written only when the
// guard is not reset already, and the line is printed either way, once per run.
TEST(ProductStartTest, AConfirmationWritesOnlyAGuardThatIsNotResetYet) {
  const fs::path data = TempFolder(kArea, "confirm");
  Options options;  // script mode: no capture of this process's stderr
  for (const char* guard : {R"({"fails": 0, "pending": false})", R"({"fails": 0, "pending": true})",
                            R"({"fails": 0.0, "pending": false})"}) {
    SCOPED_TRACE(guard);
    Product product = Product::Open(options);
    const HostJson host{data / "host.json", Json{{"foo", 1}, {"guard", Json::parse(guard)}}};
    product.set_host_file(host);
    fs::remove(host.path);
    testing::internal::CaptureStderr();
    product.StartOk("clean exit");
    product.StartOk("300 frames");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(product.start_confirmed());
    const bool reset_already = std::string_view(guard) == R"({"fails": 0, "pending": false})";
    EXPECT_EQ(fs::exists(host.path), !reset_already);
    if (!reset_already) {
      EXPECT_EQ(Json::parse(ReadFile(host.path)).dump(),
                R"({"foo":1,"guard":{"fails":0,"pending":false}})");
    }
    const auto lines = Lines(err);
    ASSERT_EQ(lines.size(), 1u) << err;
    EXPECT_TRUE(lines[0].starts_with("[host] start ok (clean exit, ")) << err;
    EXPECT_TRUE(lines[0].ends_with(" s): crash-loop guard reset")) << err;
  }
  fs::remove_all(data);
}

}  // namespace
}  // namespace zantrel_host

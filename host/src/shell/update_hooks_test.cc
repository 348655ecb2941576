// `--update-hook <hook> <version>`: the updater's health check and the installer's steps run the
// executable this way; each hook ends the process with 0 before anything prints. Anything else
// is an ordinary command line.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace {

struct HookRun {
  int exit_code = -1;
  std::string out, err;
};

std::string Drain(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

HookRun RunHost(std::vector<std::string> args) {
  int out[2], err[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&files, out[1], 1);
  posix_spawn_file_actions_adddup2(&files, err[1], 2);
  args.insert(args.begin(), ZANTREL_HOST_EXE);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  ::close(out[1]);
  ::close(err[1]);
  HookRun run;
  EXPECT_EQ(spawned, 0);
  // Small outputs: a pipe holds them while the other is read.
  run.err = Drain(err[0]);
  run.out = Drain(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

TEST(UpdateHooksTest, EachHookEndsTheProcessWithZeroAndNoOutput) {
  for (const char* hook : {"installed", "updated", "uninstall", "obsolete"}) {
    for (const char* version : {"1.2.3", "2.0.0-rc.1+build.5"}) {
      SCOPED_TRACE(std::string(hook) + " " + version);
      const HookRun run = RunHost({"--update-hook", hook, version});
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "") << "no version line, nothing";
    }
  }
}

TEST(UpdateHooksTest, OtherCommandLinesGoOnToTheParser) {
  const std::vector<std::vector<std::string>> lines = {
      {"--update-hook", "updated"},
      {"--update-hook", "rollback", "1.2.3"},
      {"--update-hook", "updated", "1.2"},
      {"--update-hook", "updated", "1.2.3", "game.js"},
      {"game.js", "--update-hook", "updated", "1.2.3"},
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(::testing::PrintToString(line));
    const HookRun run = RunHost(line);
    // The run goes on as that command line would: it prints (the version line or the parser's
    // error) instead of ending silently. Where a game.js lies in the working folder, the last
    // line runs it with the rest as its arguments.
    EXPECT_NE(run.err, "");
  }
}

}  // namespace

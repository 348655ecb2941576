// The child process of the product tests: a product run with --data <folder>.
//   lines <folder> <n>     writes n lines, then ExitProcess(0)
//   panic <folder>         a line, then an uncaught exception (the terminate handler's panic)
//   script-panic <folder>  a line, then Panic() as the script runtime calls it
//   grandchild <folder>    starts a shell with ChildStderrFd() as its stderr that writes one line
//                          once this process has ended, prints RestoreStderr's result on stdout
//   save-loop <folder>     saves host.json over and over with a changing window section; writes
//                          one byte to stdout after the first save
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "host/src/process/panic.h"
#include "host/src/process/stderr_writer.h"
#include "host/src/product/host_json.h"
#include "host/src/product/product.h"
#include "host/src/product/stderr_capture.h"

extern char** environ;

namespace zantrel_host {
namespace {

Product OpenProduct(const std::string& folder, bool product) {
  Options options;
  options.product = product;
  options.data = folder;
  return Product::Open(options);
}

[[noreturn]] void Grandchild() {
  int hold[2];
  if (::pipe2(hold, O_CLOEXEC) != 0) ExitProcess(3);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, hold[0], STDIN_FILENO);
  const int child_err = ChildStderrFd();
  if (child_err >= 0) {
    posix_spawn_file_actions_adddup2(&actions, child_err, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // `read` returns once this process has ended and closed the other end.
  char sh[] = "/bin/sh";
  char c[] = "-c";
  char script[] = "read x; echo grandchild >&2";
  char* argv[] = {sh, c, script, nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, sh, &actions, nullptr, argv, environ) != 0) ExitProcess(3);
  posix_spawn_file_actions_destroy(&actions);
  ::close(hold[0]);
  WriteStderrLine("child before restore");
  const RestoreResult result = RestoreStderr();
  std::printf("%s\n", result == RestoreResult::kDrained    ? "drained"
                      : result == RestoreResult::kTimedOut ? "timed out"
                                                           : "not captured");
  ExitProcess(0);
}

[[noreturn]] void SaveLoop(const std::string& folder) {
  Product product = OpenProduct(folder, /*product=*/false);
  product.set_host_file(ReadHostJson(folder));
  for (int32_t i = 0;; ++i) {
    WindowPrefs prefs;
    prefs.mode = SavedWindowMode::kWindowed;
    prefs.position = WindowPrefs::Position{i, -i};
    // A size whose digits change length, so a torn file would not pass for a whole one.
    prefs.size = WindowPrefs::Size{320u + static_cast<uint32_t>(i % 100000), 200};
    product.SaveWindowState(prefs);
    // Tells the test that saving has begun: its kill then lands in the middle of the saves.
    if (i == 0 && ::write(STDOUT_FILENO, "s", 1) != 1) ExitProcess(3);
  }
}

}  // namespace
}  // namespace zantrel_host

int main(int argc, char** argv) {
  using namespace zantrel_host;
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  const std::string folder = argv[2];
  if (mode == "lines") {
    OpenProduct(folder, true);
    const int n = argc > 3 ? std::stoi(argv[3]) : 1;
    for (int i = 1; i <= n; ++i) WriteStderrLine("child line " + std::to_string(i));
    ExitProcess(0);
  }
  if (mode == "panic" || mode == "script-panic") {
    InstallPanicHandler(ExitProcess);
    OpenProduct(folder, true);
    WriteStderrLine("child before panic");
    if (mode == "script-panic") Panic("script fault");
    std::thread([] { throw std::runtime_error("child fault"); }).join();
  }
  if (mode == "grandchild") {
    OpenProduct(folder, true);
    Grandchild();
  }
  if (mode == "save-loop") SaveLoop(folder);
  return 2;
}

// Started by the update-apply test in place of zantrel-updater: writes what it got as
// "key=value" lines to the file UPDATE_PROBE_REPORT names, else to its standard output (which
// should be the stderr handed to it), then waits for the process behind fd 3 to end and writes
// "ended".
#include <dirent.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  std::string out;
  auto say = [&out](const std::string& key, const std::string& value) {
    out += key + "=" + value + "\n";
  };
  std::string args;
  for (int i = 1; i < argc; ++i) args += std::string(i > 1 ? " " : "") + argv[i];
  say("args", args);
  say("stdin", fs::read_symlink("/proc/self/fd/0"));
  say("stdout", fs::read_symlink("/proc/self/fd/1"));
  say("stderr", fs::read_symlink("/proc/self/fd/2"));
  std::string fds;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    // The iterator's own descriptor is not one the probe got.
    if (fs::read_symlink(entry.path()).string().starts_with("/proc/")) continue;
    fds += std::to_string(fd) + ",";
  }
  say("fds", fds);
  std::ifstream info("/proc/self/fdinfo/3");
  std::string line, pid = "none";
  while (std::getline(info, line)) {
    if (line.starts_with("Pid:")) pid = line.substr(line.find_first_not_of(" \t", 4));
  }
  say("fd3pid", pid);
  say("session", getsid(0) == getpid() ? "own" : "inherited");
  // Only now, after its descriptors were looked at.
  if (const char* report = std::getenv("UPDATE_PROBE_REPORT")) {
    if (std::freopen(report, "a", stdout) == nullptr) return 1;
  }
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
  pollfd entry{3, POLLIN, 0};
  if (poll(&entry, 1, 20000) == 1) std::printf("ended\n");
  return 0;
}

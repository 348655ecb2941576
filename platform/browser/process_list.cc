/*
 * Reads /proc to find processes by group or by command line. ForEachPid walks the numeric entries,
 * ReadStat and ReadFile fetch what each process shows, and ProcessType and ProcessName turn a
 * command line into a role. Nothing is locked, so a list is a snapshot and a listed process may
 * have ended by the time the caller uses it.
 */
#include "platform/browser/process_list.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace zplatform::browser {
namespace {

// A process may end while its /proc files are read; such a read fails (ESRCH) and gives what
// was read so far, never an exception.
std::string ReadFile(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// The defaults stand when stat cannot be read; a group of -1 equals no real group, so ListGroup
// passes over a process that has just gone.
struct Stat {
  char state = '?';
  pid_t pgrp = -1;
};

// /proc/<pid>/stat: "pid (comm) state ppid pgrp ..."; comm may hold blanks and parentheses, so
// read after the last ')'.
Stat ReadStat(pid_t pid) {
  const std::string text = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = text.rfind(')');
  Stat stat;
  if (close == std::string::npos) return stat;
  // For "7 (a) b) S 1 42" the rest is " S 1 42", giving state S and group 42.
  std::istringstream rest(text.substr(close + 1));
  pid_t ppid = 0;
  rest >> stat.state >> ppid >> stat.pgrp;
  return stat;
}

template <typename F>
void ForEachPid(F&& f) {
  DIR* dir = ::opendir("/proc");
  if (!dir) return;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    // Skips names that are not wholly a number, such as "self".
    if (end == e->d_name || *end != '\0') continue;
    f(static_cast<pid_t>(pid));
  }
  ::closedir(dir);
}

}  // namespace

std::string ProcessType(std::string_view cmdline) {
  constexpr std::string_view kType = "--type=";
  size_t at = 0;
  while ((at = cmdline.find(kType, at)) != std::string_view::npos) {
    // The match must begin an argument, so "--x--type=a" does not count.
    if (at == 0 || cmdline[at - 1] == '\0' || cmdline[at - 1] == ' ') {
      const size_t start = at + kType.size();
      // The length is given because the set starts with a NUL, which would otherwise end the
      // literal and leave it empty.
      const size_t end = cmdline.find_first_of(std::string_view("\0 ", 2), start);
      return std::string(cmdline.substr(start, end == std::string_view::npos ? end : end - start));
    }
    at += kType.size();
  }
  return {};
}

std::string_view ProcessName(std::string_view type) {
  if (type.empty()) return "wv-browser";
  if (type == "renderer") return "wv-renderer";
  if (type == "utility") return "wv-utility";
  if (type == "gpu-process") return "wv-gpu";
  return "wv-other";
}

std::vector<GroupProcess> ListGroup(pid_t pgid) {
  std::vector<GroupProcess> out;
  ForEachPid([&](pid_t pid) {
    const Stat stat = ReadStat(pid);
    // A zombie keeps its group until it is reaped, so the group alone does not prove a process is
    // live.
    if (stat.pgrp != pgid || stat.state == 'Z' || stat.state == 'X') return;
    GroupProcess p;
    p.pid = pid;
    p.type = ProcessType(ReadFile("/proc/" + std::to_string(pid) + "/cmdline"));
    p.name = std::string(ProcessName(p.type));
    out.push_back(std::move(p));
  });
  return out;
}

std::vector<pid_t> FindByCommandLine(std::string_view needle) {
  std::vector<pid_t> out;
  ForEachPid([&](pid_t pid) {
    // The caller's own command line may hold the needle too.
    if (pid == ::getpid()) return;
    const std::string cmdline = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    // Arguments are usually parted by NULs, so a needle with a blank between two arguments seldom
    // matches; an empty needle matches everything.
    if (cmdline.find(needle) == std::string::npos) return;
    const Stat stat = ReadStat(pid);
    if (stat.state == 'Z' || stat.state == 'X') return;
    out.push_back(pid);
  });
  return out;
}

}  // namespace zplatform::browser

/*
 * Moves nice values between two bases as the game window comes to the front or leaves it. The
 * Apply functions check the switch, read the front flag and choose a class; the class change then
 * touches the threads found at the other class's base. For the host the class is set before the
 * calling thread's level, because the level is computed from the base stored by that step.
 */
#include "platform/window/priority.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/window/front.h"

namespace zplatform::window {

namespace {

std::atomic<int> g_own_base_nice{kNormalNice};

int BaseNice(ProcessPriority priority) {
  return priority == ProcessPriority::kAboveNormal ? kAboveNormalNice : kNormalNice;
}

// Nice value of thread `tid`, or none when it cannot be read (getpriority may return -1 as a
// value, hence the errno check).
bool ReadNice(pid_t tid, int* nice) {
  errno = 0;
  const int value = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (value == -1 && errno != 0) return false;
  *nice = value;
  return true;
}

template <typename Fn>
void ForEachThread(pid_t pid, Fn&& fn) {
  const std::string path = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(path.c_str());
  // A process that has ended has no task directory, so nothing is called for it.
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long tid = std::strtol(entry->d_name, &end, 10);
    // Entries such as "." and ".." hold no number and are skipped.
    if (end != entry->d_name && *end == '\0' && tid > 0) fn(static_cast<pid_t>(tid));
  }
  closedir(dir);
}

}  // namespace

bool PrioEnabled() {
  const char* value = std::getenv("ZANTREL_PRIO");
  return value == nullptr || std::strcmp(value, "0") != 0;
}

void SetProcessPriority(pid_t pid, ProcessPriority priority) {
  const int to = BaseNice(priority);
  const int from =
      BaseNice(priority == ProcessPriority::kAboveNormal ? ProcessPriority::kNormal
                                                         : ProcessPriority::kAboveNormal);
  if (pid == getpid()) g_own_base_nice.store(to, std::memory_order_relaxed);
  ForEachThread(pid, [&](pid_t tid) {
    int nice = 0;
    // Going to above normal, a thread at 0 moves to -5, while one at -15 matches no base and keeps
    // its value.
    if (ReadNice(tid, &nice) && nice == from) {
      (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), to);
    }
  });
}

void SetCurrentThreadPriority(ThreadPriority priority) {
  int nice = g_own_base_nice.load(std::memory_order_relaxed);
  switch (priority) {
    case ThreadPriority::kNormal:
      break;
    case ThreadPriority::kHighest:
      // From a base of -5 this gives -10, from 0 it gives -5.
      nice += kHighestOffset;
      break;
    case ThreadPriority::kTimeCritical:
      nice = kTimeCriticalNice;
      break;
  }
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  (void)setpriority(PRIO_PROCESS, tid, nice);
}

void ApplyOwnPriority() {
  if (!PrioEnabled()) return;
  const bool front = WindowInFront();
  SetProcessPriority(getpid(), front ? ProcessPriority::kAboveNormal : ProcessPriority::kNormal);
  // A caller left at -10 by kHighest is passed over by the class change, so this call is what
  // brings it back to 0.
  SetCurrentThreadPriority(front ? ThreadPriority::kHighest : ThreadPriority::kNormal);
}

void ApplyProcessPriority(pid_t pid) {
  if (!PrioEnabled()) return;
  SetProcessPriority(pid,
                     WindowInFront() ? ProcessPriority::kAboveNormal : ProcessPriority::kNormal);
}

}  // namespace zplatform::window

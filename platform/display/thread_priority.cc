#include "platform/display/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zdisplay {

namespace {
// Linux keeps a nice value per thread; -20 is the most favourable one a normal scheduling policy
// offers, the nearest match for a time-critical thread without a real-time policy.
constexpr int kTimeCriticalNice = -20;
constexpr int kNormalNice = 0;
}  // namespace

void SetCurrentThreadPriority(ThreadPriority priority) {
  const int nice = priority == ThreadPriority::kTimeCritical ? kTimeCriticalNice : kNormalNice;
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  (void)setpriority(PRIO_PROCESS, tid, nice);
}

}  // namespace zdisplay

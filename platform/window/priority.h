// Scheduling priorities of the host and of the processes it starts, raised while the game window
// is in front. Linux keeps one nice value per thread and has no priority classes, so a class is
// a base nice value given to every thread of a process that sits at the other class's base (a
// thread with a priority of its own, such as a time-critical helper, keeps it), and a thread
// level is an offset from its process's base. Raising priority needs CAP_SYS_NICE or a nice
// rlimit; every failure is ignored and leaves the old value.
#pragma once

#include <sys/types.h>

namespace zplatform::window {

enum class ProcessPriority { kNormal, kAboveNormal };
// kTimeCritical is absolute (the most favourable nice value of the normal policy, the nearest
// match without a real-time policy): a thread that stamps vblanks runs as soon as it wakes.
enum class ThreadPriority { kNormal, kHighest, kTimeCritical };

// Nice values used for the classes and levels above.
inline constexpr int kNormalNice = 0;
inline constexpr int kAboveNormalNice = -5;
inline constexpr int kHighestOffset = -5;
inline constexpr int kTimeCriticalNice = -20;

// False only when ZANTREL_PRIO is exactly "0"; read at every call.
bool PrioEnabled();

// Gives process `pid` (this process included) the class's base nice value as described above.
void SetProcessPriority(pid_t pid, ProcessPriority priority);
// The calling thread's level within this process's current class.
void SetCurrentThreadPriority(ThreadPriority priority);

// When PrioEnabled: this process above normal and the calling thread at highest while the game
// window is in front (WindowInFront), both normal otherwise.
void ApplyOwnPriority();
// When PrioEnabled: process `pid` above normal while the game window is in front, else normal.
void ApplyProcessPriority(pid_t pid);

}  // namespace zplatform::window

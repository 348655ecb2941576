// Scheduling priority of the thread that waits for vblanks. The stamp it takes after each wait is
// only as close to the real vblank as the scheduler lets the thread run, so it asks for more
// while the game window is in front.
#pragma once

namespace zdisplay {

enum class ThreadPriority {
  kNormal,
  kTimeCritical,
};

// Applies `priority` to the calling thread. Failures (no permission to raise it) are ignored: the
// thread then runs at whatever priority it had.
void SetCurrentThreadPriority(ThreadPriority priority);

}  // namespace zdisplay

// Signal handlers run on an alternate stack so that a thread that overflowed its own stack still
// gets its crash handled. Each thread needs its own; threads started by libraries have none.
#pragma once

#include <cstdint>

namespace zplatform {

// The calling thread's stack as pthread reports it: [low, high) plus the guard below `low`.
struct ThreadStackBounds {
  uintptr_t low = 0;
  uintptr_t high = 0;
  uintptr_t guard = 0;
};

// Gives the calling thread an alternate signal stack (once; freed when the thread ends) and
// records its stack bounds. Failures are ignored: the thread then has no report of a stack
// overflow, only the default action.
void InstallThreadAltStack();

// The bounds recorded by InstallThreadAltStack; all zero before it. Async-signal-safe.
ThreadStackBounds CurrentThreadStackBounds();

}  // namespace zplatform

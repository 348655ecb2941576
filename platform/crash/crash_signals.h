// Fatal signals are caught on the failing thread, which copies what it knows into storage
// reserved at install, wakes a watcher thread and waits for it (at most 30 s) to write the
// report; then the process ends killed by the same signal.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <ucontext.h>

#include <cstdint>

#include "platform/crash/alt_stack.h"

namespace zplatform {

// What the failing thread left for the watcher. The thread waits inside its handler until
// FinishCrash, so its stack stays as it was when it failed.
struct CrashCapture {
  int signal = 0;  // 0 for a panic

  pid_t tid = 0;
  siginfo_t info{};
  ucontext_t context{};
  // The vector state the context points at, copied with it.
  struct _libc_fpstate fpstate{};
  ThreadStackBounds stack;
};

// Runs on the failing thread after the watcher is done or gone, before the process ends; it
// must be async-signal-safe.
using CrashEndHook = void (*)();

// Reserves the storage, creates the wake-up descriptors, loads the stack unwinder and installs
// the handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP and SIGABRT; gives the calling
// thread its alternate stack.
// Calling it again installs the handlers again (a library may have replaced them) and keeps the
// rest. False when the descriptors cannot be made.
bool InstallCrashSignals(CrashEndHook end_hook);

// A panic's hand-over: stores the calling thread's `getcontext` as a capture with signal 0,
// wakes the watcher and waits for it (at most 30 s). False, at once, when nothing is installed
// or another failure is being reported.
bool HandOverPanic();

// Marks the calling thread as the watcher: a signal on it ends the process at once.
void SetCrashWatcherThread();
// Blocks until a thread fails and returns its capture.
const CrashCapture* WaitForCrash();
// Lets the failing thread end the process.
void FinishCrash();

// The code a crash report gives the signal, e.g. 0xC0000005 for SIGSEGV, 0xC00000FD for a fault
// in the thread's stack guard.
uint32_t CrashCode(const CrashCapture& capture);
// The faulting instruction's address.
uint64_t CrashAddress(const CrashCapture& capture);
// For SIGSEGV and SIGBUS: "read", "write" or "execute" from the page fault's error bits, and
// the address touched. Null elsewhere.
const char* CrashAccess(const CrashCapture& capture);
uint64_t CrashAccessAddress(const CrashCapture& capture);

}  // namespace zplatform

/*
 * Passes a failure from the thread it happened on to a watcher thread, using two eventfd counters
 * and one capture reserved in advance. The failing side claims `busy`, fills the capture, signals
 * `request_fd` and waits on `done_fd`; the watcher wakes in WaitForCrash, reads the capture and
 * answers with FinishCrash. After a signal the handler then restores the default action and raises
 * it again, while a panic returns to its caller. InstallCrashSignals has to come first, and the
 * watcher must register itself so that its own fault is not handed to itself.
 */
#include "platform/crash/crash_signals.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/crash/stack_walk.h"

namespace zplatform {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT};
constexpr int kWatcherWaitMs = 30'000;
// Longer than the watcher's limit: a second failing thread must not end the process under a
// report that is still being written.
constexpr time_t kBusyWaitSeconds = 31;

// Lives on the heap and stays allocated once `g_state` points at it, since a handler may need it
// at any moment.
struct CrashState {
  int request_fd = -1;
  int done_fd = -1;
  // Ownership of `capture`: whoever changes it from false to true may write there.
  std::atomic<bool> busy{false};
  // 0 until a watcher registers, which matches no thread's id.
  std::atomic<pid_t> watcher_tid{0};
  CrashEndHook end_hook = nullptr;
  CrashCapture capture;
};

CrashState* g_state = nullptr;

pid_t CurrentTid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// The default action on return: a fault repeats, and the signal raised here (blocked while the
// handler runs) arrives once it returns, which also covers abort and raise.
void EndWithDefault(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  ::raise(signal);
}

// Adds one to an eventfd, which takes exactly eight bytes per write. A write interrupted by a
// signal is repeated, or the other side would not wake.
void WriteCounter(int fd) {
  const uint64_t one = 1;
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// Wakes the watcher and waits for it to be done, at most kWatcherWaitMs.
void WakeWatcherAndWait(CrashState* state) {
  WriteCounter(state->request_fd);
  pollfd done{state->done_fd, POLLIN, 0};
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative and still adds up: from 10.9 s to 12.1 s is 2 * 1000 -
    // 800 = 1200 ms.
    const long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1'000'000;
    if (elapsed >= kWatcherWaitMs) break;
    // Only the remaining time is passed, so interruptions do not extend the limit: after 12,000
    // ms, poll gets 18,000.
    const int ready = ::poll(&done, 1, static_cast<int>(kWatcherWaitMs - elapsed));
    if (ready >= 0 || errno != EINTR) break;
  }
  uint64_t count = 0;
  (void)::read(state->done_fd, &count, sizeof count);  // ready for the next hand-over
}

void Handle(int signal, siginfo_t* info, void* context) {
  // The system calls below may change errno, which the interrupted code could still be about to
  // read.
  const int saved_errno = errno;
  CrashState* state = g_state;
  const pid_t tid = CurrentTid();
  // A watcher that faults cannot serve its own request; it would sit out the full wait for an
  // answer only it can give.
  if (state == nullptr || tid == state->watcher_tid.load()) {
    EndWithDefault(signal);
    errno = saved_errno;
    return;
  }
  // The exchange tests and claims in one step, so of two threads failing together just one sees
  // false.
  if (state->busy.exchange(true)) {
    // Another thread's report is under way; the process ends when it is done.
    timespec rest{kBusyWaitSeconds, 0};
    // nanosleep stores the unslept time back into `rest`, so an interrupted sleep continues
    // instead of starting over.
    while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
    EndWithDefault(signal);
    errno = saved_errno;
    return;
  }
  CrashCapture& capture = state->capture;
  capture.signal = signal;
  capture.tid = tid;
  std::memcpy(&capture.info, info, sizeof capture.info);
  const auto* uc = static_cast<const ucontext_t*>(context);
  std::memcpy(&capture.context, uc, sizeof capture.context);
  if (uc->uc_mcontext.fpregs != nullptr) {
    std::memcpy(&capture.fpstate, uc->uc_mcontext.fpregs, sizeof capture.fpstate);
  }
  // The copied pointer still refers to the handler's signal frame; this turns it to the capture's
  // own copy.
  capture.context.uc_mcontext.fpregs = &capture.fpstate;
  capture.stack = CurrentThreadStackBounds();

  WakeWatcherAndWait(state);
  state->busy.store(false);
  if (state->end_hook != nullptr) state->end_hook();
  EndWithDefault(signal);
  errno = saved_errno;
}

void InstallHandlers() {
  struct sigaction action {};
  action.sa_sigaction = Handle;
  // SA_ONSTACK moves the handler to the thread's alternate stack, without which a stack overflow
  // would leave it no room to run.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
}

}  // namespace

bool InstallCrashSignals(CrashEndHook end_hook) {
  if (g_state == nullptr) {
    auto* state = new CrashState;
    state->request_fd = ::eventfd(0, EFD_CLOEXEC);
    // Non-blocking, unlike `request_fd`: the read that clears it after a timed-out wait must
    // return even though the counter is still zero.
    state->done_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->request_fd < 0 || state->done_fd < 0) {
      if (state->request_fd >= 0) ::close(state->request_fd);
      if (state->done_fd >= 0) ::close(state->done_fd);
      delete state;
      return false;
    }
    state->end_hook = end_hook;
    LoadUnwinder();  // the watcher walks stacks with it; a failure must not load it
    // Published last, so a handler that sees a non-null state finds its descriptors and hook
    // already set.
    g_state = state;
  }
  InstallThreadAltStack();
  InstallHandlers();
  return true;
}

// Follows the same path as Handle, but from ordinary code and without raising a signal. It also
// refuses on the watcher thread, and does not wait when another thread holds `busy`.
bool HandOverPanic() {
  CrashState* state = g_state;
  if (state == nullptr || CurrentTid() == state->watcher_tid.load()) return false;
  if (state->busy.exchange(true)) return false;
  CrashCapture& capture = state->capture;
  capture.signal = 0;
  capture.tid = CurrentTid();
  capture.info = siginfo_t{};
  ::getcontext(&capture.context);
  if (capture.context.uc_mcontext.fpregs != nullptr) {
    std::memcpy(&capture.fpstate, capture.context.uc_mcontext.fpregs, sizeof capture.fpstate);
  }
  capture.context.uc_mcontext.fpregs = &capture.fpstate;
  capture.stack = CurrentThreadStackBounds();
  WakeWatcherAndWait(state);
  state->busy.store(false);
  return true;
}

void SetCrashWatcherThread() {
  if (g_state != nullptr) g_state->watcher_tid.store(CurrentTid());
}

// The read sleeps while the counter is zero and resets it on waking. The result points at shared
// storage, so it should be used before FinishCrash. Null means nothing is installed or the read
// failed.
const CrashCapture* WaitForCrash() {
  if (g_state == nullptr) return nullptr;
  uint64_t count = 0;
  while (::read(g_state->request_fd, &count, sizeof count) < 0) {
    if (errno != EINTR) return nullptr;
  }
  return &g_state->capture;
}

void FinishCrash() {
  if (g_state != nullptr) WriteCounter(g_state->done_fd);
}

uint32_t CrashCode(const CrashCapture& capture) {
  switch (capture.signal) {
    case SIGSEGV: {
      const auto address = reinterpret_cast<uintptr_t>(capture.info.si_addr);
      const ThreadStackBounds& stack = capture.stack;
      // The range reaches one guard size to either side of `low`. With low 0x70000000 and guard
      // 0x10000 it runs from 0x6FFF0000 up to, not including, 0x70010000. A zero `low` means no
      // bounds were recorded, and the fault counts as an ordinary access violation.
      if (stack.low != 0 && address < stack.low + stack.guard && address + stack.guard >= stack.low) {
        return 0xC00000FD;
      }
      return 0xC0000005;
    }
    case SIGBUS: return 0xC0000006;
    case SIGILL: return 0xC000001D;
    case SIGFPE: return 0xC0000094;
    case SIGTRAP: return 0x80000003;
    case SIGABRT: return 0xC0000409;
    default: return 0;
  }
}

uint64_t CrashAddress(const CrashCapture& capture) {
  return static_cast<uint64_t>(capture.context.uc_mcontext.gregs[REG_RIP]);
}

const char* CrashAccess(const CrashCapture& capture) {
  if (capture.signal != SIGSEGV && capture.signal != SIGBUS) return nullptr;
  const auto error = static_cast<uint64_t>(capture.context.uc_mcontext.gregs[REG_ERR]);
  // Bit 4 of the x86 page-fault code marks an instruction fetch and bit 1 a write. So 0x14 gives
  // "execute", 0x6 "write" and 0x4 "read".
  if (error & (1u << 4)) return "execute";
  if (error & (1u << 1)) return "write";
  return "read";
}

// Meaningful only where CrashAccess is not null: for a signal such as SIGABRT, the same bytes of
// siginfo_t hold the sender's details.
uint64_t CrashAccessAddress(const CrashCapture& capture) {
  return reinterpret_cast<uint64_t>(capture.info.si_addr);
}

}  // namespace zplatform

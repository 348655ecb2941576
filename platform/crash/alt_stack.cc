#include "platform/crash/alt_stack.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace zplatform {
namespace {

// Room for the handler, which calls only a few system calls, and for the kernel's signal frame
// with the full vector state.
constexpr size_t kAltStackSize = 64 * 1024;

class AltStack {
 public:
  void Install() {
    if (memory_ != nullptr) return;
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // One inaccessible page below: a handler that overruns faults instead of writing over
    // whatever is mapped there.
    void* memory = ::mmap(nullptr, kAltStackSize + page, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    ::mprotect(memory, page, PROT_NONE);
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(memory) + page;
    stack.ss_size = kAltStackSize;
    if (::sigaltstack(&stack, nullptr) != 0) {
      ::munmap(memory, kAltStackSize + page);
      return;
    }
    memory_ = memory;
    size_ = kAltStackSize + page;
    RecordBounds();
  }

  ~AltStack() {
    if (memory_ == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(memory_, size_);
  }

  ThreadStackBounds bounds;

 private:
  void RecordBounds() {
    pthread_attr_t attr;
    if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return;
    void* address = nullptr;
    size_t size = 0;
    size_t guard = 0;
    ::pthread_attr_getstack(&attr, &address, &size);
    ::pthread_attr_getguardsize(&attr, &guard);
    ::pthread_attr_destroy(&attr);
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    bounds.low = reinterpret_cast<uintptr_t>(address);
    bounds.high = bounds.low + size;
    // The main thread reports no guard, yet the kernel keeps a gap below its stack; a frame with
    // large locals faults some way below the guard page.
    bounds.guard = std::max({guard, page, size_t{64 * 1024}});
  }

  void* memory_ = nullptr;
  size_t size_ = 0;
};

thread_local AltStack t_alt_stack;

}  // namespace

void InstallThreadAltStack() { t_alt_stack.Install(); }

ThreadStackBounds CurrentThreadStackBounds() { return t_alt_stack.bounds; }

}  // namespace zplatform

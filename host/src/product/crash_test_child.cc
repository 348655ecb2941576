// A child the crash tests start: installs the crash reporter into the folder given, then fails
// as asked:
//   "write"           a write to 0x10 on the thread "worker", through CallsWrite; first writes
//                     CallsWrite's offset in its module to marks.txt and puts a line in the log
//   "abort", "panic"  on the main thread
//   "panic-named", "panic-unnamed"  a panic on the thread "worker" or on an unnamed thread
//   "install-twice"   installs again (into the folder's "second"), writes the number of the
//                     process's threads to marks.txt, then panics
//   "uncaught"        an exception nothing catches
//   "divide"          an integer division by zero
//   "overflow-main", "overflow-named"  a stack overflow on the main thread or on "deep"
//   "call-zero"       a call through address 0
//   "twins"           a write to 0x10 on two threads ("twin") at the same moment
//   "log-busy"        a write to 0x10 while the log tail's lock is held
//   "stuck"           a write to 0x10 while stderr is a full pipe, so that "host-crash" blocks
//                     on its first report line
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "host/src/process/panic.h"
#include "host/src/product/crash_reporter.h"
#include "host/src/product/log_tail.h"
#include "host/src/product/product.h"
#include "platform/thread/thread_name.h"

namespace {

__attribute__((noinline)) void WriteTo0x10() {
  volatile uint32_t* target = reinterpret_cast<volatile uint32_t*>(0x10);
  asm volatile("" : "+r"(target));
  *target = 1;
}

// The caller the stack walk must find right after the faulting frame.
__attribute__((noinline)) void CallsWrite() {
  WriteTo0x10();
  asm volatile("");  // no tail call: this frame stays on the stack
}

volatile int g_depth_limit = 1 << 30;

__attribute__((noinline)) int Recurse(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth >= g_depth_limit) return frame[0];
  return Recurse(depth + 1) + frame[0];
}

__attribute__((noinline)) void CallZero() {
  void (*volatile target)() = nullptr;
  target();
}

__attribute__((noinline)) int DivideByZero() {
  volatile int dividend = 7;
  volatile int zero = 0;
  int quotient = dividend / zero;
  asm volatile("" : "+r"(quotient));  // keeps the division although the result is unused
  return quotient;
}

void OnThread(const char* name, const std::function<void()>& body) {
  std::thread([&] {
    zplatform::SetCurrentThreadName(name);
    body();
  }).join();
}

void WriteMarks(const std::string& folder) {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&CallsWrite), &info) == 0) return;
  std::ofstream(folder + "/marks.txt")
      << std::hex << reinterpret_cast<uintptr_t>(&CallsWrite) - reinterpret_cast<uintptr_t>(info.dli_fbase) << "\n";
}

// Fills the pipe stderr writes to; the test never reads it, so the next write blocks.
void FillStderr() {
  const int flags = ::fcntl(STDERR_FILENO, F_GETFL);
  ::fcntl(STDERR_FILENO, F_SETFL, flags | O_NONBLOCK);
  char block[4096];
  std::memset(block, 'x', sizeof block);
  while (::write(STDERR_FILENO, block, sizeof block) > 0 || errno == EINTR) {
  }
  ::fcntl(STDERR_FILENO, F_SETFL, flags);
}

// Counted by task, not by name: the new thread exists once pthread_create returns, but it may
// not have named itself yet.
int Threads() {
  int count = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end; it.increment(error)) {
    ++count;
  }
  return count;
}

void Twins() {
  std::atomic<int> ready{0};
  const auto fail = [&] {
    zplatform::SetCurrentThreadName("twin");
    ++ready;
    while (ready.load() < 2) {
    }
    WriteTo0x10();
  };
  std::thread a(fail), b(fail);
  a.join();
  b.join();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  zantrel_host::InstallPanicHandler(zantrel_host::ExitProcess);
  zantrel_host::SaveCrashArguments(argc, argv);
  zantrel_host::CrashConfig config;
  config.crash_folder = argv[1];
  config.version = "0.0.0+test";
  zantrel_host::InstallCrashReporter(std::move(config));
  const std::string how = argv[2];
  if (how == "write") {
    WriteMarks(argv[1]);
    zantrel_host::ProcessLogTail().Push("a line before the crash");
    OnThread("worker", CallsWrite);
  } else if (how == "abort") {
    std::abort();
  } else if (how == "panic") {
    zantrel_host::Panic("test panic");
  } else if (how == "panic-named") {
    OnThread("worker", [] { zantrel_host::Panic("test panic"); });
  } else if (how == "panic-unnamed") {
    std::thread([] { zantrel_host::Panic("test panic"); }).join();
  } else if (how == "install-twice") {
    zantrel_host::CrashConfig again;
    again.crash_folder = std::string(argv[1]) + "/second";
    zantrel_host::InstallCrashReporter(std::move(again));
    std::ofstream(std::string(argv[1]) + "/marks.txt") << Threads() << "\n";
    zantrel_host::Panic("test panic");
  } else if (how == "uncaught") {
    throw std::runtime_error("nobody catches this");
  } else if (how == "divide") {
    DivideByZero();
  } else if (how == "overflow-main") {
    Recurse(0);
  } else if (how == "overflow-named") {
    OnThread("deep", [] { Recurse(0); });
  } else if (how == "call-zero") {
    CallZero();
  } else if (how == "twins") {
    Twins();
  } else if (how == "log-busy") {
    const auto held = zantrel_host::ProcessLogTail().HoldLockForTesting();
    WriteTo0x10();
  } else if (how == "stuck") {
    FillStderr();
    WriteTo0x10();
  }
  return 3;
}

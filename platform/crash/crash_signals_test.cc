// Faults in forked children: each child's watcher thread writes a minidump and what the handler
// reported; the parent checks the dump, the report and how the child ended.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/crash/crash_signals.h"
#include "platform/crash/minidump_format.h"
#include "platform/crash/minidump_reader.h"
#include "platform/crash/minidump_writer.h"
#include "platform/crash/proc_maps.h"
#include "platform/thread/thread_name.h"

namespace zplatform {
namespace {

namespace fs = std::filesystem;

// The process id keeps simultaneous runs apart, and clearing the folder first stops an old report
// from satisfying a test.
fs::path TempFolder(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("zantrel_crash_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A file that cannot be opened reads as an empty string, so a child that left no report shows up
// as failed expectations.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Raised only in the forked children, so the parent's copy stays 0 and each child numbers its
// reports from 1.
std::atomic<int> g_reports{0};

// The child's watcher: one dump and one line per crash it is woken for.
void Watch(fs::path folder) {
  SetCurrentThreadName("host-crash");
  // Registered before the first wait, so a fault in the reporting code below ends the child at
  // once instead of stalling it.
  SetCrashWatcherThread();
  for (;;) {
    const CrashCapture* capture = WaitForCrash();
    if (capture == nullptr) return;
    const int n = ++g_reports;
    const ProcessMaps maps = ProcessMaps::Read();
    MinidumpInput input;
    input.tid = capture->tid;
    input.context = &capture->context;
    input.exception = MinidumpException{CrashCode(*capture), CrashAddress(*capture), {}};
    const int fd = ::open((folder / "crash.dmp").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    WriteMinidump(fd, input, maps);
    ::close(fd);
    // Appending keeps an earlier line when a second crash is reported, which is how the two-thread
    // test can tell one report from two.
    std::ofstream info(folder / "crash.txt", std::ios::app);
    const auto module = maps.ModuleAt(CrashAddress(*capture));
    const char* access = CrashAccess(*capture);
    // Six fields separated by spaces, with "-" holding the place of a missing one so that the
    // parent can read them back by position. The count is written before std::hex takes effect.
    // std::endl flushes the line, which matters because the process may die right after
    // FinishCrash.
    info << n << ' ' << std::hex << CrashCode(*capture) << ' ' << (access ? access : "-") << ' '
         << CrashAccessAddress(*capture) << ' ' << CrashAddress(*capture) << ' '
         << (module ? module->name : "-") << std::endl;
    // Comes last: from here on the failing thread may end the process, and this thread with it.
    FinishCrash();
  }
}

// `signal` is 0 unless a signal ended the child, and `status` is -1 unless it exited by itself.
struct Ending {
  bool signaled = false;
  int signal = 0;
  int status = 0;
};

// The watcher starts inside the child because fork copies only the calling thread. A fault that
// beats the watcher to its first wait is not lost, as the eventfd keeps the count. Exit code 90
// means the handlers could not be installed, 91 that the fault did not end the child. _Exit skips
// the exit handlers inherited from the test program.
Ending RunChild(const fs::path& folder, const std::function<void()>& fault) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!InstallCrashSignals(nullptr)) std::_Exit(90);
    std::thread(Watch, folder).detach();
    fault();
    std::_Exit(91);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFSIGNALED(status), WIFSIGNALED(status) ? WTERMSIG(status) : 0, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Runs `body` off the main thread. The join also keeps the captured reference valid for as long as
// the thread uses it.
void OnNamedThread(const std::function<void()>& body) {
  std::thread([&] {
    SetCurrentThreadName("worker");
    body();
  }).join();
}

__attribute__((noinline)) void WriteTo0x10() {
  volatile uint32_t* target = reinterpret_cast<volatile uint32_t*>(0x10);
  // Hides the pointer's value from the optimizer, so the store is compiled as an ordinary write.
  asm volatile("" : "+r"(target));
  *target = 1;
}

// Volatile, so the compiler cannot work out how the recursion ends. At 4 KiB or more a frame, 2^30
// levels would need 4 TiB, so the stack runs out long before the limit.
volatile int g_depth_limit = 1 << 30;

// Adding `frame[0]` after the inner call keeps this from becoming a tail call, which would reuse
// one frame and not overflow.
__attribute__((noinline)) int Recurse(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth >= g_depth_limit) return frame[0];
  return Recurse(depth + 1) + frame[0];
}

// The volatile pointer forces a real indirect call. The processor then fails to fetch from address
// 0, so the fault is an execute and the saved instruction pointer is 0.
__attribute__((noinline)) void CallZero() {
  void (*volatile target)() = nullptr;
  target();
}

__attribute__((noinline)) int DivideByZero() {
  volatile int dividend = 7;  // 1 / x compiles to a compare, not a division
  volatile int zero = 0;
  int quotient = dividend / zero;
  asm volatile("" : "+r"(quotient));  // keeps the division when the result is unused
  return quotient;
}

struct Case {
  const char* name;
  std::function<void()> fault;
  int signal;
  // Lowercase hex without a prefix, the way Watch prints it, because it is compared as text.
  const char* code;
  const char* access;  // "-" when there is none
  // False skips the check; it does not demand that the stack pointer lie outside the dumped bytes.
  bool stack_covers_rsp;
};

TEST(CrashSignals, EachFaultLeavesADumpAndEndsByItsSignal) {
  const Case cases[] = {
      {"write", [] { OnNamedThread(WriteTo0x10); }, SIGSEGV, "c0000005", "write", true},
      {"abort", [] { std::abort(); }, SIGABRT, "c0000409", "-", true},
      {"divide", [] { DivideByZero(); }, SIGFPE, "c0000094", "-", true},
      {"overflow_main", [] { Recurse(0); }, SIGSEGV, "c00000fd", "write", false},
      {"overflow_named", [] { OnNamedThread([] { Recurse(0); }); }, SIGSEGV, "c00000fd", "write", false},
      {"call_zero", [] { CallZero(); }, SIGSEGV, "c0000005", "execute", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = TempFolder(c.name);
    const Ending ending = RunChild(folder, c.fault);
    EXPECT_TRUE(ending.signaled) << ending.status;
    EXPECT_EQ(ending.signal, c.signal);

    // The fields are read in the order Watch writes them. The count is read as decimal, and
    // std::hex applies to the two addresses; the code stays text.
    std::istringstream info(ReadFile(folder / "crash.txt"));
    int n = 0;
    std::string code, access, module;
    uint64_t access_address = 0, address = 0;
    info >> n >> code >> access >> std::hex >> access_address >> address >> module;
    EXPECT_EQ(n, 1);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(access, c.access);
    if (std::string(c.name) == "write") {
      EXPECT_EQ(access_address, 0x10u);
      // Arguments in /proc/self/cmdline end in a null byte, so c_str() cuts the text after the
      // program's path. The faulting store is in this test binary, so its file name must be the
      // module.
      EXPECT_EQ(module, fs::path(ReadFile("/proc/self/cmdline").c_str()).filename().string());
    }
    if (std::string(c.name) == "call_zero") {
      // No mapping holds address 0, so the module lookup finds nothing and Watch prints the
      // placeholder.
      EXPECT_EQ(address, 0u);
      EXPECT_EQ(module, "-");
    }

    std::string error;
    const auto dump = minidump::ReadDump(ReadFile(folder / "crash.dmp"), error);
    ASSERT_TRUE(dump) << error;
    EXPECT_EQ(dump->architecture, minidump::kArchitectureAmd64);
    EXPECT_EQ(dump->platform, minidump::kPlatformLinux);
    ASSERT_EQ(dump->threads.size(), 1u);
    const minidump::ReadThread& thread = dump->threads[0];
    EXPECT_EQ(thread.rip, address);
    if (c.stack_covers_rsp) {
      EXPECT_LE(thread.stack_start, thread.rsp);
      EXPECT_GT(thread.stack_start + thread.stack.size(), thread.rsp);
    }
    ASSERT_TRUE(dump->exception);
    EXPECT_EQ(dump->exception->context_rip, address);
    EXPECT_EQ(dump->exception->thread_id, thread.id);
    EXPECT_FALSE(dump->modules.empty());
    fs::remove_all(folder);
  }
}

// Both threads make the same bad write, but only one can claim the capture. The other sleeps in
// its handler for longer than the report may take, and the first one's signal ends the process
// meanwhile.
TEST(CrashSignals, TwoThreadsFailingAtOnceLeaveOneReport) {
  const fs::path folder = TempFolder("two");
  const Ending ending = RunChild(folder, [] {
    std::atomic<int> ready{0};
    const auto fail = [&] {
      SetCurrentThreadName("twin");
      ++ready;
      // Spins until both threads have arrived, to bring their faults as close together as
      // possible.
      while (ready.load() < 2) {
      }
      WriteTo0x10();
    };
    std::thread a(fail), b(fail);
    a.join();
    b.join();
  });
  EXPECT_TRUE(ending.signaled);
  EXPECT_EQ(ending.signal, SIGSEGV);
  const std::string info = ReadFile(folder / "crash.txt");
  // rfind with position 0 matches only at the start of the text. The 10 is hexadecimal, the
  // address 0x10.
  EXPECT_EQ(info.rfind("1 c0000005 write 10 ", 0), 0u) << info;
  EXPECT_EQ(info.find("\n2 "), std::string::npos) << info;
  fs::remove_all(folder);
}

TEST(ProcessMaps, FindsModulesAndReadableMemory) {
  const ProcessMaps maps = ProcessMaps::Parse(
      "1000-3000 r-xp 00000000 08:01 12 /usr/lib/libz.so.1\n"
      "3000-4000 r--p 00002000 08:01 12 /usr/lib/libz.so.1\n"
      "4000-5000 ---p 00000000 00:00 0\n"
      "5000-6000 rw-p 00000000 00:00 0 [stack]\n");
  // Covers 0x1000 up to 0x4000, across two adjoining mappings that are both readable.
  EXPECT_TRUE(maps.Readable(0x1000, 0x3000));
  // Ends at 0x4800, past the last readable byte at 0x3FFF.
  EXPECT_FALSE(maps.Readable(0x3800, 0x1000));  // runs into the inaccessible page
  EXPECT_FALSE(maps.Readable(0x6000, 1));       // unmapped
  // The address lies in the library's second mapping, yet the module must start at 0x1000, where
  // its first one does: mappings of the same file count as one module.
  const auto module = maps.ModuleAt(0x3100);
  ASSERT_TRUE(module);
  EXPECT_EQ(module->base, 0x1000u);
  EXPECT_EQ(module->end, 0x4000u);
  EXPECT_EQ(module->name, "libz.so.1");
  // Readable memory, but "[stack]" is not a file and so not a module.
  EXPECT_FALSE(maps.ModuleAt(0x5100));
  EXPECT_FALSE(maps.ModuleAt(0));
}

// Dumps the running test process without an exception, checks that the whole dump parses, then
// cuts it short at many points.
TEST(Minidump, ReaderRejectsEveryTruncation) {
  ucontext_t context;
  ::getcontext(&context);
  MinidumpInput input;
  input.tid = 1;
  input.context = &context;
  const std::string bytes = BuildMinidump(input, ProcessMaps::Read());
  std::string error;
  const auto dump = minidump::ReadDump(bytes, error);
  ASSERT_TRUE(dump) << error;
  EXPECT_FALSE(dump->exception);  // a dump without a fault has no exception stream
  bool own_build_id = false;
  // One module with a build id is enough; the others may have none.
  for (const auto& module : dump->modules) own_build_id |= !module.build_id.empty();
  EXPECT_TRUE(own_build_id);
  // The stack is the dump's end; every cut through the streams before it must be refused.
  for (size_t cut = 0; cut < bytes.size() - dump->threads[0].stack.size(); cut += 97) {
    // A stride of 97 is one more than a multiple of 8, so successive cuts (0, 97, 194) fall at
    // different offsets within an eight-byte field as well as between fields.
    EXPECT_FALSE(minidump::ReadDump(bytes.substr(0, cut), error)) << cut;
  }
}

}  // namespace
}  // namespace zplatform

#include "platform/crash/stack_walk.h"

#include <dlfcn.h>
#include <execinfo.h>

#define UNW_LOCAL_ONLY
// Named through its multiarch folder: that folder also holds an unwind.h that must not take the
// compiler's place.
#include <x86_64-linux-gnu/libunwind.h>

#include "platform/crash/crash_signals.h"

namespace zplatform {
namespace {

constexpr int kMaxSteps = 64;
constexpr uint64_t kReadableAtSp = 512;

#define ZCRASH_NAME_OF(symbol) ZCRASH_TEXT(symbol)
#define ZCRASH_TEXT(symbol) #symbol

// libunwind is opened with RTLD_LOCAL, never linked: linked, its _Unwind_* functions would take
// the C++ runtime's place for every exception the process throws.
struct Unwinder {
  decltype(&unw_init_local2) init_local2 = nullptr;
  decltype(&unw_step) step = nullptr;
  decltype(&unw_get_reg) get_reg = nullptr;
  decltype(&unw_backtrace) backtrace = nullptr;

  bool loaded() const { return init_local2 && step && get_reg && backtrace; }
};

Unwinder Load() {
  Unwinder unwinder;
  void* library = ::dlopen("libunwind.so.8", RTLD_NOW | RTLD_LOCAL);
  if (library != nullptr) {
    unwinder.init_local2 = reinterpret_cast<decltype(unwinder.init_local2)>(
        ::dlsym(library, ZCRASH_NAME_OF(unw_init_local2)));
    unwinder.step = reinterpret_cast<decltype(unwinder.step)>(::dlsym(library, ZCRASH_NAME_OF(unw_step)));
    unwinder.get_reg =
        reinterpret_cast<decltype(unwinder.get_reg)>(::dlsym(library, ZCRASH_NAME_OF(unw_get_reg)));
    unwinder.backtrace =
        reinterpret_cast<decltype(unwinder.backtrace)>(::dlsym(library, ZCRASH_NAME_OF(unw_backtrace)));
  }
  if (!unwinder.loaded()) {
    unwinder = Unwinder{};
    // The fallback's first use loads the C library's unwinder: done here, not in a failure.
    void* warm[1];
    ::backtrace(warm, 1);
  } else {
    void* warm[1];
    unwinder.backtrace(warm, 1);
  }
  return unwinder;
}

const Unwinder& TheUnwinder() {
  static const Unwinder unwinder = Load();
  return unwinder;
}

}  // namespace

bool LoadUnwinder() { return TheUnwinder().loaded(); }

std::vector<uint64_t> WalkCrashStack(const CrashCapture& capture, const ProcessMaps& maps) {
  std::vector<uint64_t> frames;
  const Unwinder& unwinder = TheUnwinder();
  if (!unwinder.loaded()) {
    const uint64_t pc = static_cast<uint64_t>(capture.context.uc_mcontext.gregs[REG_RIP]);
    if (pc != 0) frames.push_back(pc);
    return frames;
  }
  // The unwinder may write to the context it starts from; the capture stays as it was.
  ucontext_t context = capture.context;
  unw_cursor_t cursor;
  if (unwinder.init_local2(&cursor, &context, UNW_INIT_SIGNAL_FRAME) < 0) return frames;
  for (int step = 0; step < kMaxSteps; ++step) {
    unw_word_t pc = 0;
    unw_word_t sp = 0;
    if (unwinder.get_reg(&cursor, UNW_REG_IP, &pc) < 0 || pc == 0) break;
    frames.push_back(pc);
    // The unwinder reads the stack without checking it; a bad stack pointer would fault on the
    // reporting thread and lose the report.
    if (unwinder.get_reg(&cursor, UNW_REG_SP, &sp) < 0 || !maps.Readable(sp, kReadableAtSp)) break;
    if (unwinder.step(&cursor) <= 0) break;
  }
  return frames;
}

__attribute__((noinline)) std::vector<uint64_t> CaptureReturnAddresses(int max) {
  if (max <= 0) return {};
  // Two more: this function's own frame and its caller's.
  std::vector<void*> raw(static_cast<size_t>(max) + 2);
  const Unwinder& unwinder = TheUnwinder();
  const int count = unwinder.loaded() ? unwinder.backtrace(raw.data(), static_cast<int>(raw.size()))
                                      : ::backtrace(raw.data(), static_cast<int>(raw.size()));
  std::vector<uint64_t> frames;
  for (int i = 2; i < count; ++i) frames.push_back(reinterpret_cast<uint64_t>(raw[static_cast<size_t>(i)]));
  return frames;
}

}  // namespace zplatform

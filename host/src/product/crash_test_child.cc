// A child the crash tests start: installs the crash reporter into the folder given, then fails
// as asked ("write": a write to 0x10 on a named thread; "abort"; "panic";
// "uncaught": an exception nothing catches).
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "host/src/process/panic.h"
#include "host/src/product/crash_reporter.h"
#include "host/src/product/product.h"
#include "platform/thread/thread_name.h"

namespace {

__attribute__((noinline)) void WriteTo0x10() {
  volatile uint32_t* target = reinterpret_cast<volatile uint32_t*>(0x10);
  asm volatile("" : "+r"(target));
  *target = 1;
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
    std::thread([] {
      zplatform::SetCurrentThreadName("worker");
      WriteTo0x10();
    }).join();
  } else if (how == "abort") {
    std::abort();
  } else if (how == "panic") {
    zantrel_host::Panic("test panic");
  } else if (how == "uncaught") {
    throw std::runtime_error("nobody catches this");
  }
  return 3;
}

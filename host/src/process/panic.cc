#include "host/src/process/panic.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <string>

#include "host/src/process/messages.h"
#include "host/src/process/stderr_writer.h"

namespace zantrel_host {
namespace {

std::atomic<PanicExit> g_exit{nullptr};

[[noreturn]] void OnTerminate() {
  std::string what;
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = msg::kPanicUnknown;
    }
  } else {
    what = msg::kPanicTerminate;
  }
  Panic(what);
}

}  // namespace

void InstallPanicHandler(PanicExit exit) {
  g_exit.store(exit, std::memory_order_release);
  std::set_terminate(OnTerminate);
}

void Panic(std::string_view what) {
  WriteStderrLine(msg::PanicLine(what));
  // The process state is broken: skip destructors and atexit handlers.
  if (PanicExit exit = g_exit.load(std::memory_order_acquire)) exit(kPanicExitCode);
  std::_Exit(kPanicExitCode);
}

}  // namespace zantrel_host

#include "host/src/process/panic.h"

#include <cstdlib>
#include <exception>
#include <string>

#include "host/src/process/messages.h"
#include "host/src/process/stderr_writer.h"

namespace zantrel_host {
namespace {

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
  WriteStderrLine(msg::PanicLine(what));
  // The process state is broken: skip destructors and atexit handlers.
  std::_Exit(kPanicExitCode);
}

}  // namespace

void InstallPanicHandler() { std::set_terminate(OnTerminate); }

}  // namespace zantrel_host

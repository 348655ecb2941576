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
std::atomic<PanicHook> g_hook{nullptr};

[[noreturn]] void PanicAt(std::string_view what, std::string_view location) {
  if (PanicHook hook = g_hook.load(std::memory_order_acquire)) hook(what, location);
  WriteStderrLine(msg::PanicLine(what));
  // The process state is broken: skip destructors and atexit handlers.
  if (PanicExit exit = g_exit.load(std::memory_order_acquire)) exit(kPanicExitCode);
  std::_Exit(kPanicExitCode);
}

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
  PanicAt(what, "");  // where it was thrown is gone by now
}

}  // namespace

void InstallPanicHandler(PanicExit exit) {
  g_exit.store(exit, std::memory_order_release);
  std::set_terminate(OnTerminate);
}

// Source paths as the compiler saw them, less the part leading to the project folder, which
// this file's own path shows.
static std::string_view ProjectRelative(std::string_view path) {
  constexpr std::string_view kSelf = "host/src/process/panic.cc";
  const std::string_view own = __FILE__;
  if (own.size() < kSelf.size() || own.substr(own.size() - kSelf.size()) != kSelf) return path;
  const std::string_view root = own.substr(0, own.size() - kSelf.size());
  if (path.substr(0, root.size()) == root) path.remove_prefix(root.size());
  return path;
}

PanicHook SetPanicHook(PanicHook hook) { return g_hook.exchange(hook, std::memory_order_acq_rel); }

void Panic(std::string_view what, PanicPlace where) {
  const std::string location = " at " + std::string(ProjectRelative(where.file_name())) + ":" + std::to_string(where.line()) +
                               ":" + std::to_string(where.column());
  PanicAt(what, location);
}

}  // namespace zantrel_host

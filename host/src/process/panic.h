// A panic is a fault the host cannot continue from: an exception that nothing caught,
// std::terminate, or a broken build found at run time. It prints its message on stderr and ends
// the process with exit code 101.
#pragma once

#include <source_location>
#include <string_view>

namespace zantrel_host {

// Where Panic was called. clang 14 (the fuzz build) has <source_location> without the builtin
// behind it; the same builtins give the same place there.
#if defined(__cpp_lib_source_location)
using PanicPlace = std::source_location;
#else
class PanicPlace {
 public:
  static constexpr PanicPlace current(const char* file = __builtin_FILE(),
                                      unsigned line = __builtin_LINE(),
                                      unsigned column = __builtin_COLUMN()) {
    PanicPlace place;
    place.file_ = file;
    place.line_ = line;
    place.column_ = column;
    return place;
  }
  constexpr const char* file_name() const { return file_; }
  constexpr unsigned line() const { return line_; }
  constexpr unsigned column() const { return column_; }

 private:
  const char* file_ = "";
  unsigned line_ = 0;
  unsigned column_ = 0;
};
#endif

inline constexpr int kPanicExitCode = 101;

// How a panic ends the process. The shell passes the product services' exit, which first puts
// a captured stderr back so that the panic line reaches the console and host.log; the default
// is std::_Exit.
using PanicExit = void (*)(int code);

// Installs the terminate handler that reports the panic and exits through `exit`.
void InstallPanicHandler(PanicExit exit = nullptr);

// Runs before the panic line is printed, on the panicking thread; `location` is " at
// file:line:column", empty for an uncaught exception or std::terminate.
using PanicHook = void (*)(std::string_view what, std::string_view location);
// Installs `hook` and returns the one it replaces, which the new hook is expected to call.
PanicHook SetPanicHook(PanicHook hook);

// Runs the hook, prints "[host] panic: {what}" and ends the process through the installed exit.
[[noreturn]] void Panic(std::string_view what, PanicPlace where = PanicPlace::current());

}  // namespace zantrel_host

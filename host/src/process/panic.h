// A panic is a fault the host cannot continue from: an exception that nothing caught,
// std::terminate, or a broken build found at run time. It prints its message on stderr and ends
// the process with exit code 101.
#pragma once

#include <string_view>

namespace zantrel_host {

inline constexpr int kPanicExitCode = 101;

// How a panic ends the process. The shell passes the product services' exit, which first puts
// a captured stderr back so that the panic line reaches the console and host.log; the default
// is std::_Exit.
using PanicExit = void (*)(int code);

// Installs the terminate handler that reports the panic and exits through `exit`.
void InstallPanicHandler(PanicExit exit = nullptr);

// Prints "[host] panic: {what}" and ends the process through the installed exit.
[[noreturn]] void Panic(std::string_view what);

}  // namespace zantrel_host

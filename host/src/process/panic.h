// A panic is a fault the host cannot continue from: an exception that nothing caught, or
// std::terminate. It prints its message on stderr and ends the process with exit code 101.
#pragma once

namespace zantrel_host {

inline constexpr int kPanicExitCode = 101;

// Installs the terminate handler that reports the panic and exits with kPanicExitCode.
void InstallPanicHandler();

}  // namespace zantrel_host

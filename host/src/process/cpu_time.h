// The processor time a process has used so far, as the kernel counts it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace zantrel_host {

// User plus system time of `pid` in seconds; none when the process is gone or cannot be read.
std::optional<double> ProcessCpuSeconds(pid_t pid);

// The same from the text of /proc/<pid>/stat.
std::optional<double> CpuSecondsFromStat(std::string_view stat, long ticks_per_second);

}  // namespace zantrel_host

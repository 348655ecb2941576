#include "host/src/process/cpu_time.h"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

namespace zantrel_host {

std::optional<double> CpuSecondsFromStat(std::string_view stat, long ticks_per_second) {
  // "pid (comm) state ppid ..."; comm may hold blanks and parentheses, so fields are counted
  // from the last ')'. utime and stime are fields 14 and 15, the 12th and 13th after it.
  const size_t close = stat.rfind(')');
  if (close == std::string_view::npos || ticks_per_second <= 0) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  unsigned long long times[2] = {0, 0};
  for (int field = 0; field < 13; ++field) {
    const size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    const size_t end = std::min(rest.find(' '), rest.size());
    if (field >= 11) {
      const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + end, times[field - 11]);
      if (ec != std::errc() || ptr != rest.data() + end) return std::nullopt;
    }
    rest.remove_prefix(end);
  }
  return static_cast<double>(times[0] + times[1]) / static_cast<double>(ticks_per_second);
}

std::optional<double> ProcessCpuSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  if (!file) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return CpuSecondsFromStat(text, sysconf(_SC_CLK_TCK));
}

}  // namespace zantrel_host

/*
 * Computes average and steady-state frame rates and hands the numbers to the message functions for
 * formatting. Frame times are in seconds and intervals in milliseconds.
 */
#include "host/src/shell/exit_stats.h"

#include <algorithm>
#include <cmath>

#include "host/src/shell/messages.h"

namespace zantrel_host {
namespace {

// A run that ends right after its first frame must not divide by zero.
constexpr double kMinSeconds = 1e-9;

}  // namespace

void SortF64(std::span<double> values) { std::sort(values.begin(), values.end()); }

std::optional<SteadyStats> ComputeSteady(std::span<const double> t) {
  const size_t n = t.size();
  if (n <= 50) return std::nullopt;
  // With 101 times, k is 20 and m is 80, the intervals between entries 20 and 100. More than 50
  // times means m is at least 40, so m - 1 cannot wrap.
  const size_t k = n / 5;
  const size_t m = n - k - 1;
  std::vector<double> intervals;
  intervals.reserve(m);
  for (size_t i = k; i + 1 < n; ++i) intervals.push_back((t[i + 1] - t[i]) * 1000.0);
  SortF64(intervals);
  // Nearest-rank lookup, valid only after the sort: for m = 80, p99 reads index round(78.21) = 78.
  auto at = [&](double q) {
    return intervals[static_cast<size_t>(std::round(q * static_cast<double>(m - 1)))];
  };
  SteadyStats stats;
  stats.fps = static_cast<double>(m) / std::max(t[n - 1] - t[k], kMinSeconds);
  stats.median_ms = at(0.5);
  stats.p99_ms = at(0.99);
  stats.max_ms = intervals[m - 1];
  return stats;
}

std::vector<std::string> ExitFrameStatsLines(uint64_t frame_count, double elapsed_s,
                                             std::span<const double> frame_times) {
  std::vector<std::string> lines;
  const double fps = static_cast<double>(frame_count) / std::max(elapsed_s, kMinSeconds);
  lines.push_back(msg::FramesLine(frame_count, elapsed_s, fps));
  if (auto steady = ComputeSteady(frame_times)) {
    lines.push_back(
        msg::SteadyLine(steady->fps, steady->median_ms, steady->p99_ms, steady->max_ms));
  }
  return lines;
}

}  // namespace zantrel_host

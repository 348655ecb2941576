// The frame statistics printed when the run ends.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zantrel_host {

// Ascending by floating-point order (the values are never NaN).
void SortF64(std::span<double> values);

// The steady part of a run: frames after the first fifth, which holds warm-up hitches.
struct SteadyStats {
  double fps = 0;
  double median_ms = 0;
  double p99_ms = 0;
  double max_ms = 0;
};

// Needs more than 50 frame times (seconds from the first counted frame, ascending); none
// otherwise.
std::optional<SteadyStats> ComputeSteady(std::span<const double> frame_times);

// The lines printed at exit: the frames line, then the steady line when there is one.
// `elapsed_s` is the time since the first counted frame.
std::vector<std::string> ExitFrameStatsLines(uint64_t frame_count, double elapsed_s,
                                             std::span<const double> frame_times);

}  // namespace zantrel_host

// What an upscaler instance has cost: the summary the statistics call and the exit line share,
// and the quantile rule of every statistic of the upscalers, Reflex and frame generation.
#pragma once

#include <span>

#include <nlohmann/json.hpp>

namespace zantrel_host {

struct UpscalerInstance;

// The element of a sorted copy at index q x (n - 1), rounded half away from zero; NaN for an
// empty series.
double QuantileF64(std::span<const double> series, double q);

// {"kind", "evaluates", "renderSize", "outputSize", "gpuMs": {samples, median, p95, recent, avg},
// "cpuMs": {median, p95}}. The oldest fifth of each history is warm-up and left out of its
// steady window; "recent" is the median of the last 32 samples. Values that are not finite are
// null.
nlohmann::ordered_json InstanceSummary(const UpscalerInstance& instance);

}  // namespace zantrel_host

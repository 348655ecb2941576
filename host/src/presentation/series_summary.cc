/*
 * Turns a series of millisecond samples into small JSON objects whose keys and decimals depend on
 * the summary asked for. The samples are sorted first and single elements are then read by index,
 * so a reported quantile is a sample that occurred, rounded, and not a value interpolated between
 * two. An empty series is dealt with before anything is indexed, since the index helper needs at
 * least one element.
 */
#include "host/src/presentation/series_summary.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "host/src/presentation/report_numbers.h"

namespace zantrel_host::presentation {

namespace {

// Expects ascending order and at least one element: on an empty vector size() - 1 would wrap to a
// huge index. Halves round up, so two samples at q 0.5 give index 1, the larger one.
template <typename T>
const T& AtQuantile(const std::vector<T>& sorted, double q) {
  const auto index = static_cast<size_t>(std::llround(static_cast<double>(sorted.size() - 1) * q));
  return sorted[index];
}

}  // namespace

nlohmann::ordered_json SeriesSummary(std::span<const double> ms) {
  nlohmann::ordered_json out;
  out["n"] = ms.size();
  if (ms.empty()) {
    for (const char* key : {"p5", "median", "p95", "p99", "max"}) out[key] = nullptr;
    out["sd"] = -0.0;
    return out;
  }
  double sum = 0.0;
  for (double x : ms) sum += x;
  const double mean = sum / static_cast<double>(ms.size());
  double squares = 0.0;
  for (double x : ms) squares += (x - mean) * (x - mean);
  const double sd = std::sqrt(squares / static_cast<double>(ms.size()));

  std::vector<double> sorted(ms.begin(), ms.end());
  std::sort(sorted.begin(), sorted.end());
  out["p5"] = RoundedJson(AtQuantile(sorted, 0.05), 2);
  out["median"] = RoundedJson(AtQuantile(sorted, 0.5), 2);
  out["p95"] = RoundedJson(AtQuantile(sorted, 0.95), 2);
  out["p99"] = RoundedJson(AtQuantile(sorted, 0.99), 2);
  out["max"] = RoundedJson(sorted.back(), 2);
  out["sd"] = RoundedJson(sd, 2);
  return out;
}

nlohmann::ordered_json SeriesSummary(std::span<const float> ms) {
  // A float converts to double exactly, so rounding happens once, in the double overload.
  std::vector<double> wide(ms.begin(), ms.end());
  return SeriesSummary(std::span<const double>(wide));
}

nlohmann::ordered_json LatencySeriesSummary(std::vector<float>& ms) {
  nlohmann::ordered_json out;
  out["n"] = ms.size();
  if (ms.empty()) return out;
  std::sort(ms.begin(), ms.end());
  out["median"] = RoundedJson(AtQuantile(ms, 0.5), 3);
  out["p95"] = RoundedJson(AtQuantile(ms, 0.95), 3);
  out["max"] = RoundedJson(ms.back(), 3);
  return out;
}

nlohmann::ordered_json PaceSeriesSummary(std::span<const float> ms) {
  nlohmann::ordered_json out;
  if (ms.empty()) {
    out["median"] = nullptr;
    out["p95"] = nullptr;
    return out;
  }
  std::vector<float> sorted(ms.begin(), ms.end());
  std::sort(sorted.begin(), sorted.end());
  out["median"] = RoundedJson(AtQuantile(sorted, 0.5), 2);
  out["p95"] = RoundedJson(AtQuantile(sorted, 0.95), 2);
  return out;
}

}  // namespace zantrel_host::presentation

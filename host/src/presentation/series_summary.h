// The three ways presentation summarises a series of milliseconds: the general summary of the
// present statistics, the Reflex-gate summary and the pacer summary.
#pragma once

#include <span>
#include <vector>

#include <nlohmann/json.hpp>

namespace zantrel_host::presentation {

// {"n", "p5", "median", "p95", "p99", "max", "sd"}: order statistics at index round((n-1) × q) of
// the sorted values and the population standard deviation, two decimals. An empty series has
// null order statistics and an "sd" of -0.
nlohmann::ordered_json SeriesSummary(std::span<const double> ms);
// The same over 32-bit samples, widened.
nlohmann::ordered_json SeriesSummary(std::span<const float> ms);

// {"n", "median", "p95", "max"} with three decimals, or {"n": 0} for an empty series. Sorts
// `ms` in place: the caller keeps the sorted samples.
nlohmann::ordered_json LatencySeriesSummary(std::vector<float>& ms);

// {"median", "p95"} of a sorted copy with two decimals, both null for an empty series.
nlohmann::ordered_json PaceSeriesSummary(std::span<const float> ms);

}  // namespace zantrel_host::presentation

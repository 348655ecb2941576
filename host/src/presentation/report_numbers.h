// How presentation turns clock ticks into the numbers it reports: milliseconds from tick
// differences, ticks from millisecond settings, decimal rounding with halves away from zero, and
// null for a number that is not finite.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

namespace zantrel_host::presentation {

// ticks × 1000 / frequency.
double MsFromTicks(int64_t ticks);
// ms × frequency / 1000, truncated toward zero and saturating at the int64 range; NaN gives 0.
int64_t TicksFromMs(double ms);

// x rounded to `decimals` places, halves away from zero.
double RoundTo(double x, int decimals);
// RoundTo(x, decimals) as a JSON number, or null when the rounded value is not finite.
nlohmann::ordered_json RoundedJson(double x, int decimals);

// ceil(a / b) for b > 0, exact for negative a.
int64_t CeilDiv(int64_t a, int64_t b);

}  // namespace zantrel_host::presentation

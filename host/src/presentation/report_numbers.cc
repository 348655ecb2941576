#include "host/src/presentation/report_numbers.h"

#include <cmath>
#include <limits>

#include "platform/clock/clock.h"

namespace zantrel_host::presentation {

double MsFromTicks(int64_t ticks) {
  return static_cast<double>(ticks) * 1000.0 / static_cast<double>(zplatform::kClockFrequency);
}

int64_t TicksFromMs(double ms) {
  const double ticks = ms * static_cast<double>(zplatform::kClockFrequency) / 1000.0;
  if (std::isnan(ticks)) return 0;
  // 2^63 is exactly representable; anything at or above it saturates.
  constexpr double kLimit = 9223372036854775808.0;
  if (ticks >= kLimit) return std::numeric_limits<int64_t>::max();
  if (ticks <= -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(ticks);  // truncates toward zero
}

double RoundTo(double x, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(x * scale) / scale;
}

nlohmann::ordered_json RoundedJson(double x, int decimals) {
  const double rounded = RoundTo(x, decimals);
  if (!std::isfinite(rounded)) return nullptr;
  return rounded;
}

int64_t CeilDiv(int64_t a, int64_t b) {
  // Division truncates toward zero, which is already the ceiling for a negative quotient.
  return a / b + (a % b > 0 ? 1 : 0);
}

}  // namespace zantrel_host::presentation

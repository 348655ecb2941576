/*
 * Chooses a monitor by its distance to the cursor and fits the launcher window into a work area.
 * The two steps share no state: a caller passes the chosen monitor's work area and DPI on to the
 * placement. Sizes are worked out in floating point and positions in 64 bits, and both are
 * saturated to 32 bits at the end, so extreme input cannot overflow.
 */
#include "launcher/src/window/launcher_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace launcher {

namespace zw = zplatform::window;

namespace {

constexpr double kWidthAt96 = 1280.0;
constexpr double kHeightAt96 = 720.0;
constexpr double kMostOfWorkArea = 0.9;
constexpr int64_t kSmallestWorkWidth = 320;
constexpr int64_t kSmallestWorkHeight = 200;

// Half away from zero, saturated to 32 bits; not-a-number gives 0.
int32_t RoundSaturated(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  // The limits are compared as doubles first, because casting an out-of-range double to an integer
  // is undefined.
  if (rounded >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  if (rounded <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(rounded);
}

int32_t Saturate(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Squared distance from the point to the rectangle (0 inside).
double DistanceSquared(const zw::Rect& r, zw::Point p) {
  const double left = r.x;
  const double top = r.y;
  const double right = left + r.width;
  const double bottom = top + r.height;
  // The right and bottom edges are exclusive, hence the + 1: for a monitor spanning -2560 to 0, a
  // cursor at x = 0 is one pixel outside.
  const double dx = p.x < left ? left - p.x : (p.x >= right ? p.x - right + 1 : 0);
  const double dy = p.y < top ? top - p.y : (p.y >= bottom ? p.y - bottom + 1 : 0);
  return dx * dx + dy * dy;
}

}  // namespace

std::optional<zw::MonitorInfo> MonitorUnderCursor(std::span<const zw::MonitorInfo> monitors,
                                                  zw::Point cursor) {
  std::optional<zw::MonitorInfo> best;
  double best_distance = 0;
  for (const zw::MonitorInfo& monitor : monitors) {
    const double distance = DistanceSquared(monitor.bounds, cursor);
    // The strict comparison keeps the earlier monitor on a tie.
    if (!best || distance < best_distance) {
      best = monitor;
      best_distance = distance;
    }
  }
  return best;
}

zw::Rect PlaceLauncherWindow(const zw::Rect& work_area, double dpi) {
  const int64_t work_width = std::max<int64_t>(work_area.width, kSmallestWorkWidth);
  const int64_t work_height = std::max<int64_t>(work_area.height, kSmallestWorkHeight);
  // For 1366 x 728 at 96 DPI the candidates are 1, 0.96 and 0.91, giving 1165 x 655 at (100, 36).
  // The DPI term must stay first: a not-a-number there survives the comparisons and yields size 0.
  const double scale = std::min({dpi / kBaseDpi, kMostOfWorkArea * work_width / kWidthAt96,
                                 kMostOfWorkArea * work_height / kHeightAt96});
  const int32_t width = RoundSaturated(kWidthAt96 * scale);
  const int32_t height = RoundSaturated(kHeightAt96 * scale);
  // Integer division truncates toward zero, as the centring is defined.
  const int64_t x = work_area.x + (work_width - width) / 2;
  const int64_t y = work_area.y + (work_height - height) / 2;
  // A negative DPI makes the size negative; it is raised to 0 before the unsigned cast.
  return {Saturate(x), Saturate(y), static_cast<uint32_t>(std::max(width, 0)),
          static_cast<uint32_t>(std::max(height, 0))};
}

}  // namespace launcher

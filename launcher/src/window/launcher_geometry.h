// Where the launcher window goes: 1280 x 720 at 96 DPI, scaled with the monitor's DPI, at most
// nine tenths of the work area, centred on the work area of the monitor under the cursor. Pure
// functions over the monitors the window layer lists.
#pragma once

#include <optional>
#include <span>

#include "platform/window/geometry.h"
#include "platform/window/monitor.h"

namespace launcher {

inline constexpr double kBaseDpi = 96.0;

// The monitor whose bounds hold `cursor`, else the one nearest to it; none without monitors.
std::optional<zplatform::window::MonitorInfo> MonitorUnderCursor(
    std::span<const zplatform::window::MonitorInfo> monitors, zplatform::window::Point cursor);

// The window's rectangle (desktop pixels) on a monitor with this work area and DPI.
zplatform::window::Rect PlaceLauncherWindow(const zplatform::window::Rect& work_area, double dpi);

}  // namespace launcher

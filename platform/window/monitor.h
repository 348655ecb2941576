// Monitors of the desktop and the display modes each one offers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/window/geometry.h"

namespace zplatform::window {

// Index of a monitor in the current enumeration order; valid until monitors are added or removed.
using MonitorId = uint32_t;

struct DisplayMode {
  uint32_t width = 0;
  uint32_t height = 0;
  // 0 when the display does not report a rate (a virtual framebuffer, the headless kind).
  uint32_t refresh_millihertz = 0;
  uint32_t bit_depth = 0;
  friend bool operator==(const DisplayMode&, const DisplayMode&) = default;
};

struct MonitorInfo {
  MonitorId id = 0;
  std::string name;  // the output's name; empty when the system gives none
  Rect bounds;       // the desktop area the monitor shows, at its current display mode
  Rect work_area;    // bounds less panels and docks; the bounds where nothing says otherwise
  bool primary = false;
  // The desktop's scale for this monitor (its DPI over 96); 1 where the system says nothing.
  double scale = 1.0;
};

// The monitor side of the window system, shared by an event loop and its windows.
class Screens {
 public:
  virtual ~Screens() = default;
  // In enumeration order; the primary monitor is marked.
  virtual std::vector<MonitorInfo> Monitors() = 0;
  // The modes `monitor` offers for exclusive fullscreen, in enumeration order; empty for an
  // unknown monitor.
  virtual std::vector<DisplayMode> DisplayModes(MonitorId monitor) = 0;
};

}  // namespace zplatform::window

// Questions about the X server that SDL does not answer, asked on a connection of our own so
// they never interleave with SDL's requests. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/result.h"

typedef struct _XDisplay Display;

namespace zplatform::window::x11 {

// Opens libX11 and libXrandr (once per process); every other function here needs it done.
[[nodiscard]] zb::Status Load();

// A connection of our own to the display named by DISPLAY; null when it cannot be opened.
Display* OpenDisplay();
void CloseDisplay(Display* display);

// The desktop's scale: the Xft.dpi resource over 96, the setting X11 desktops scale text and
// widgets by; 1 when it is not set.
double XftScale(Display* display);

// True when an EWMH window manager runs. Without one, nobody acts on fullscreen or focus
// requests sent to the root window.
bool HasEwmhWindowManager(Display* display);

// The connection's descriptor, readable when the server has sent something.
int ConnectionFd(Display* display);
// Flushes our requests, reads what the server has sent, and tells whether events are queued.
bool EventsQueued(Display* display);

// The window holding the input focus (0 for none or PointerRoot).
uint64_t FocusedWindow(Display* display);

struct RandrModeRate {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t millihertz = 0;
};

// Exact refresh rates of the server's RandR modes; empty without RandR. Modes without timing
// (a virtual framebuffer's) are left out.
std::vector<RandrModeRate> RandrModeRates(Display* display);

// Marks `window` as not to be focused when mapped (EWMH _NET_WM_USER_TIME 0), then maps it
// below its siblings.
void MapInactive(Display* display, uint64_t window);

struct PointerPoint {
  int32_t x = 0;
  int32_t y = 0;
};
// The pointer's position on the root window; none when the pointer is on another screen.
std::optional<PointerPoint> PointerPosition(Display* display);

// Releases the pointer grab of the press that is going on (X11 grabs the pointer for the window
// that took a press until its release) and asks the window manager to move `window` with the
// pointer (EWMH _NET_WM_MOVERESIZE). `display` must be the connection that holds the grab.
void StartMoveAtPointer(Display* display, uint64_t window);

void MoveResize(Display* display, uint64_t window, int32_t x, int32_t y, uint32_t width,
                uint32_t height, bool raise);

}  // namespace zplatform::window::x11

/*
 * Resolves Xlib and XRandR functions at run time into one shared table and uses them to question
 * and command the X server. Load() fills the table, and the other functions reach it through
 * X11(). A caller then opens a connection with OpenDisplay(), passes it to each call and ends it
 * with CloseDisplay(). Queries wait for the server's reply, while the functions that only send
 * requests end with XFlush, since no reply would push their output out.
 */
#include "platform/window/sdl/x11_queries.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dynlib/system_library.h"

namespace zplatform::window::x11 {

namespace {

// Opened with SDL, never at process start: only a window or a question needs them.
#define ZANTREL_XLIB_FUNCTIONS(X)                                                            \
  X(XChangeProperty) X(XCloseDisplay) X(XEventsQueued) X(XFlush) X(XFree) X(XGetInputFocus)  \
  X(XGetWindowProperty) X(XInternAtom) X(XLowerWindow) X(XMapWindow) X(XMoveResizeWindow)    \
  X(XOpenDisplay) X(XQueryPointer) X(XRaiseWindow) X(XResourceManagerString) X(XSendEvent)   \
  X(XSetErrorHandler) X(XSync) X(XUngrabPointer)
// The lists are split by library because each is resolved from its own shared object; a function
// called through X11() must be in one of them. DefaultRootWindow and ConnectionNumber are macros
// that read the Display structure, so they need no entry.
#define ZANTREL_XRANDR_FUNCTIONS(X)                                               \
  X(XRRFreeScreenResources) X(XRRGetScreenResourcesCurrent) X(XRRQueryExtension)

struct X11Functions {
  ZANTREL_XLIB_FUNCTIONS(ZDYN_MEMBER)
  ZANTREL_XRANDR_FUNCTIONS(ZDYN_MEMBER)
};

zb::Result<X11Functions> LoadTable() {
  X11Functions table;
  ZDYN_OPEN_INTO(table, "libX11.so.6", ZANTREL_XLIB_FUNCTIONS);
  ZDYN_OPEN_INTO(table, "libXrandr.so.2", ZANTREL_XRANDR_FUNCTIONS);
  return table;
}

dynlib::LazyTable<X11Functions>& TheTable() {
  static dynlib::LazyTable<X11Functions> table(LoadTable);
  return table;
}

// Every query takes a display, which exists only after Load() succeeded.
const X11Functions& X11() {
  // The functions built on this return plain values and cannot report a failed load, so it ends
  // the process here.
  auto loaded = TheTable().Get();
  if (!loaded.ok()) std::abort();
  return *loaded.value();
}

constexpr double kBaseDpi = 96.0;

int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

std::optional<::Window> ReadWindowProperty(Display* display, ::Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const int rc = X11().XGetWindowProperty(display, window, property, 0, 1, False, XA_WINDOW, &type,
                                    &format, &count, &after, &data);
  std::optional<::Window> result;
  // A property that does not exist still returns Success, with type None, so the type check is
  // what rejects it.
  if (rc == Success && type == XA_WINDOW && format == 32 && count == 1 && data != nullptr) {
    // Xlib hands out format 32 items as longs, 8 bytes each on 64-bit Linux, which is also the
    // size of ::Window.
    result = *reinterpret_cast<::Window*>(data);
  }
  if (data != nullptr) X11().XFree(data);
  return result;
}

}  // namespace

// Spelled out: Xlib defines Status as a macro.
zb::Result<void> Load() {
  TRY(TheTable().Get());
  return zb::Ok();
}

Display* OpenDisplay() { return X11().XOpenDisplay(nullptr); }

void CloseDisplay(Display* display) { X11().XCloseDisplay(display); }

double XftScale(Display* display) {
  // Xlib keeps this string from the moment the connection was opened: it is not ours to free, and
  // a later change on the server does not show here.
  const char* resources = X11().XResourceManagerString(display);
  if (resources == nullptr) return 1.0;
  std::string_view rest(resources);
  constexpr std::string_view kKey = "Xft.dpi:";
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.substr(0, kKey.size()) != kKey) continue;
    const std::string value(line.substr(kKey.size()));
    char* parsed_end = nullptr;
    const double dpi = std::strtod(value.c_str(), &parsed_end);
    // The first Xft.dpi line decides, even when its value is unusable. strtod skips the blank
    // after the colon, so "Xft.dpi:\t144" gives 144 / 96 = 1.5.
    if (parsed_end != value.c_str() && std::isfinite(dpi) && dpi > 0) return dpi / kBaseDpi;
    return 1.0;
  }
  return 1.0;
}

bool HasEwmhWindowManager(Display* display) {
  // True asks only for an existing atom: if no client ever interned the name, no manager can have
  // set the property.
  const Atom check = X11().XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return false;
  const auto child = ReadWindowProperty(display, DefaultRootWindow(display), check);
  if (!child) return false;
  // The child window is stale when its manager died; reading it then raises BadWindow, which
  // must not reach the default handler (it ends the process).
  X11().XSync(display, False);
  // The handler is process-wide, so it is swapped only between two syncs: errors of earlier
  // requests reach the previous handler first, and those of the read below are absorbed before it
  // returns.
  auto* previous = X11().XSetErrorHandler(IgnoreXErrors);
  const auto self = ReadWindowProperty(display, *child, check);
  X11().XSync(display, False);
  X11().XSetErrorHandler(previous);
  // A live manager's child window names itself in the same property. An id left behind by a dead
  // manager, even if reused by another window, fails this test.
  return self && *self == *child;
}

int ConnectionFd(Display* display) { return ConnectionNumber(display); }

bool EventsQueued(Display* display) { return X11().XEventsQueued(display, QueuedAfterFlush) > 0; }

uint64_t FocusedWindow(Display* display) {
  ::Window focus = None;
  int revert = 0;
  X11().XGetInputFocus(display, &focus, &revert);
  // PointerRoot is a marker, not a window id. None is already 0 and passes through.
  if (focus == PointerRoot) return 0;
  return focus;
}

std::vector<RandrModeRate> RandrModeRates(Display* display) {
  int event_base = 0;
  int error_base = 0;
  if (!X11().XRRQueryExtension(display, &event_base, &error_base)) return {};
  // The "Current" variant returns the configuration the server already holds, without a slow probe
  // of the outputs.
  XRRScreenResources* resources =
      X11().XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
  if (resources == nullptr) return {};
  std::vector<RandrModeRate> rates;
  for (int i = 0; i < resources->nmode; ++i) {
    const XRRModeInfo& mode = resources->modes[i];
    double v_total = mode.vTotal;
    if (mode.modeFlags & RR_DoubleScan) v_total *= 2;
    // An interlaced field carries half the lines, so this yields the field rate: 74.25 MHz over
    // 2200 x 1125 is 30 Hz, and over 2200 x 562.5 it is 60 Hz.
    if (mode.modeFlags & RR_Interlace) v_total /= 2;
    if (mode.dotClock == 0 || mode.hTotal == 0 || v_total == 0) continue;
    const double hz = static_cast<double>(mode.dotClock) / (mode.hTotal * v_total);
    // Thousandths keep close rates apart: 59.94 Hz becomes 59940 and 60 Hz becomes 60000. Modes
    // with equal size and rate are not merged.
    rates.push_back({mode.width, mode.height, static_cast<uint32_t>(std::lround(hz * 1000.0))});
  }
  X11().XRRFreeScreenResources(resources);
  return rates;
}

void MapInactive(Display* display, uint64_t window) {
  const Atom user_time = X11().XInternAtom(display, "_NET_WM_USER_TIME", False);
  // Format 32 data is passed to Xlib as longs, so a 32-bit variable would be too small here.
  const unsigned long zero = 0;
  X11().XChangeProperty(display, window, user_time, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&zero), 1);
  // The property has to be in place before the map request, because the window manager looks at it
  // when it handles the mapping.
  X11().XMapWindow(display, window);
  X11().XLowerWindow(display, window);
  X11().XFlush(display);
}

std::optional<PointerPoint> PointerPosition(Display* display) {
  ::Window root = None;
  ::Window child = None;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned int mask = 0;
  if (!X11().XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y,
                           &win_x, &win_y, &mask)) {
    return std::nullopt;
  }
  return PointerPoint{root_x, root_y};
}

void StartMoveAtPointer(Display* display, uint64_t window) {
  constexpr long kMoveResizeMove = 8;
  constexpr long kSourceApplication = 1;
  const auto pointer = PointerPosition(display);
  // Leaving before the ungrab keeps the press's grab intact when there is no position to start
  // from.
  if (!pointer) return;
  // The window manager cannot take the pointer while the press's implicit grab holds it.
  X11().XUngrabPointer(display, CurrentTime);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = X11().XInternAtom(display, "_NET_WM_MOVERESIZE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = pointer->x;
  event.xclient.data.l[1] = pointer->y;
  event.xclient.data.l[2] = kMoveResizeMove;
  event.xclient.data.l[3] = Button1;
  event.xclient.data.l[4] = kSourceApplication;
  // The message goes to the root window, with the masks a window manager selects there;
  // xclient.window tells it which window to move.
  X11().XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  X11().XFlush(display);
}

void MoveResize(Display* display, uint64_t window, int32_t x, int32_t y, uint32_t width,
                uint32_t height, bool raise) {
  // X refuses a zero width or height with BadValue.
  X11().XMoveResizeWindow(display, window, x, y, width, height);
  if (raise) X11().XRaiseWindow(display, window);
  X11().XFlush(display);
}

}  // namespace zplatform::window::x11

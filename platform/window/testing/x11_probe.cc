/*
 * Lets tests look at and act on an X server without going through the window code under test. The
 * geometry and visibility probes use the caller's connection, passed as void*. The other functions
 * take a display name and open a connection of their own, closed before they return, so the server
 * sees them as a separate client.
 */
#include "platform/window/testing/x11_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <string>

namespace zplatform::window::testing {

namespace {
XWindowAttributes Attributes(void* display, uint64_t window) {
  // Zeroed so that a call that fails without filling it reads as an empty, unmapped window.
  XWindowAttributes a{};
  XGetWindowAttributes(static_cast<Display*>(display), window, &a);
  return a;
}
}  // namespace

Rect XGeometry(void* display, uint64_t window) {
  const XWindowAttributes a = Attributes(display, window);
  // x and y are relative to the parent, so they are screen coordinates only while the window is a
  // direct child of the root.
  return {a.x, a.y, static_cast<uint32_t>(a.width), static_cast<uint32_t>(a.height)};
}

bool XViewable(void* display, uint64_t window) {
  // IsViewable also requires mapped ancestors; a mapped window under an unmapped parent does not
  // count.
  return Attributes(display, window).map_state == IsViewable;
}

bool SendDeleteWindow(const std::string& display_name, uint64_t window) {
  Display* other = XOpenDisplay(display_name.c_str());
  if (other == nullptr) return false;
  XEvent message{};
  message.xclient.type = ClientMessage;
  message.xclient.window = window;
  message.xclient.message_type = XInternAtom(other, "WM_PROTOCOLS", False);
  message.xclient.format = 32;
  message.xclient.data.l[0] = static_cast<long>(XInternAtom(other, "WM_DELETE_WINDOW", False));
  message.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  // True from this function means the message was sent, not that it was acted on.
  XSendEvent(other, window, False, NoEventMask, &message);
  XFlush(other);
  XCloseDisplay(other);
  return true;
}

std::optional<uint64_t> FindTopLevelWindow(const std::string& display_name,
                                           const std::string& name) {
  Display* other = XOpenDisplay(display_name.c_str());
  if (other == nullptr) return std::nullopt;
  const Atom net_wm_name = XInternAtom(other, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(other, "UTF8_STRING", False);
  Window root_return = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  std::optional<uint64_t> found;
  // Only direct children of the root are searched, from the bottom of the stack up, and the first
  // exact match wins.
  if (XQueryTree(other, DefaultRootWindow(other), &root_return, &parent, &children, &count) != 0) {
    for (unsigned int i = 0; i < count && !found; ++i) {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* value = nullptr;
      // The length counts 32-bit units, so at most 4096 bytes of a name are read and a longer one
      // cannot match.
      if (XGetWindowProperty(other, children[i], net_wm_name, 0, 1024, False, utf8, &type, &format,
                             &items, &after, &value) == Success &&
          value != nullptr) {
        if (type == utf8 && format == 8 &&
            std::string(reinterpret_cast<const char*>(value), items) == name) {
          found = children[i];
        }
        XFree(value);
      }
    }
    if (children != nullptr) XFree(children);
  }
  XCloseDisplay(other);
  return found;
}

bool SetXftDpi(const std::string& display_name, int dpi) {
  Display* other = XOpenDisplay(display_name.c_str());
  if (other == nullptr) return false;
  // For 144 the property becomes "Xft.dpi:\t144\n". It replaces the whole resource string, so
  // other resources set there are lost.
  const std::string text = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
  XChangeProperty(other, DefaultRootWindow(other), XA_RESOURCE_MANAGER, XA_STRING, 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(text.data()),
                  static_cast<int>(text.size()));
  // Waits until the server has stored the property, so a client that connects after this returns
  // gets the new value; connections already open keep the string they read.
  XSync(other, False);
  XCloseDisplay(other);
  return true;
}

}  // namespace zplatform::window::testing

/*
 * Finds a window by its exact title and map state, walking the server's window tree depth first
 * from the root. The caller opens the connection, passes it to each search and closes it; it
 * travels as void* so that the header needs no Xlib types.
 */
#include "examples/x11_window_find.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace zantrel_examples {
namespace {

bool Named(Display* display, Window window, std::string_view title) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) == 0 || name == nullptr) return false;
  const bool same = title == name;
  XFree(name);
  return same;
}

bool Viewable(Display* display, Window window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display, window, &attributes) != 0 &&
         attributes.map_state == IsViewable;
}

Window Search(Display* display, Window parent, std::string_view title, int depth) {
  // The root is searched at depth 0, so windows down to five levels below it are examined. This
  // reaches clients that a window manager has put inside frames.
  if (depth > 4) return 0;
  Window root = 0;
  Window up = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, parent, &root, &up, &children, &count) == 0) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    if (Named(display, children[i], title) && Viewable(display, children[i])) {
      found = children[i];
    } else {
      // A window with the right title that is not viewable is searched like any other.
      found = Search(display, children[i], title, depth + 1);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

void* OpenDisplay(const std::string& display_name) { return XOpenDisplay(display_name.c_str()); }

void CloseDisplay(void* display) {
  if (display != nullptr) XCloseDisplay(static_cast<Display*>(display));
}

uint64_t FindViewableWindow(void* display, std::string_view title) {
  auto* x_display = static_cast<Display*>(display);
  XSync(x_display, False);
  return Search(x_display, DefaultRootWindow(x_display), title, 0);
}

}  // namespace zantrel_examples

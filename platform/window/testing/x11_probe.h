// The X server's own view of a window, for tests that check what SDL did. Kept apart from the
// tests because Xlib's macros (None, Bool, Status) clash with GoogleTest's names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/window/geometry.h"

namespace zplatform::window::testing {

// Position and size of `window` as the server has them; position relative to the parent.
Rect XGeometry(void* display, uint64_t window);
bool XViewable(void* display, uint64_t window);
// Sends what a window manager sends when the user clicks the close button, from a connection of
// its own to `display_name`. False when that display cannot be opened.
bool SendDeleteWindow(const std::string& display_name, uint64_t window);
// The first top-level window whose _NET_WM_NAME is exactly `name` (xdotool's name search does
// not read names of the UTF8_STRING type, which SDL's message box sets); none when there is none
// or the display cannot be opened.
std::optional<uint64_t> FindTopLevelWindow(const std::string& display_name, const std::string& name);
// Sets the desktop's Xft.dpi resource (the root window's RESOURCE_MANAGER text), as a desktop's
// scale setting does; clients that connect afterwards read it. False when the display cannot be
// opened.
bool SetXftDpi(const std::string& display_name, int dpi);

}  // namespace zplatform::window::testing

// The X11 handles behind an SDL window. Kept apart because SDL_syswm.h pulls in Xlib, whose
// macros (Status, Bool, None...) clash with ordinary C++ names.
#pragma once

#include <cstdint>

typedef struct _XDisplay Display;
struct SDL_Window;

namespace zplatform::window {

struct X11Handles {
  Display* display = nullptr;
  uint64_t window = 0;
};

// False when the window is not an X11 window.
bool GetX11Handles(SDL_Window* window, X11Handles* out);

}  // namespace zplatform::window

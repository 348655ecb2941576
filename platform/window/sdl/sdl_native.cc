#include "platform/window/sdl/sdl_native.h"

// Ahead of SDL_syswm.h, whose Xlib defines Status as a macro that base/result.h must not see.
#include "platform/window/sdl/sdl_functions.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

namespace zplatform::window {

bool GetX11Handles(SDL_Window* window, X11Handles* out) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!Sdl().SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  out->display = info.info.x11.display;
  out->window = info.info.x11.window;
  return true;
}

}  // namespace zplatform::window

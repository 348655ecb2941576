// The SDL functions this layer calls, from libSDL2 opened at the first use: a run that never
// opens a window or asks a question never loads SDL, nor the sound, Wayland, DRM and X libraries
// it depends on. Compiled against the installed headers, so each pointer has the declared type.
#pragma once

#include <SDL2/SDL.h>

#include "base/result.h"
#include "platform/dynlib/system_library.h"

// Declared in SDL_syswm.h, which pulls in Xlib and its macros; only sdl_native.cc includes it.
struct SDL_SysWMinfo;
extern "C" SDL_bool SDL_GetWindowWMInfo(SDL_Window* window, SDL_SysWMinfo* info);

namespace zplatform::window {

inline constexpr char kSdlLibrary[] = "libSDL2-2.0.so.0";

// SDL_BlitSurface and SDL_BlitScaled are macros naming SDL_UpperBlit and SDL_UpperBlitScaled.
#define ZANTREL_SDL_FUNCTIONS(X)                                                          \
  X(SDL_CaptureMouse) X(SDL_CreateRGBSurfaceWithFormatFrom) X(SDL_CreateWindow)           \
  X(SDL_DestroyWindow) X(SDL_FreeSurface) X(SDL_GetDisplayBounds) X(SDL_GetDisplayMode)   \
  X(SDL_GetDisplayName) X(SDL_GetDisplayUsableBounds) X(SDL_GetError)                     \
  X(SDL_GetNumDisplayModes) X(SDL_GetNumVideoDisplays) X(SDL_GetRelativeMouseMode)        \
  X(SDL_GetWindowBordersSize) X(SDL_GetWindowDisplayIndex) X(SDL_GetWindowFlags)          \
  X(SDL_GetWindowFromID) X(SDL_GetWindowID) X(SDL_GetWindowMouseGrab)                     \
  X(SDL_GetWindowPosition) X(SDL_GetWindowSizeInPixels) X(SDL_GetWindowSurface)           \
  X(SDL_GetWindowWMInfo) X(SDL_HasEvents) X(SDL_InitSubSystem) X(SDL_MaximizeWindow)      \
  X(SDL_MinimizeWindow) X(SDL_PeepEvents) X(SDL_PollEvent) X(SDL_PushEvent) X(SDL_Quit)   \
  X(SDL_QuitSubSystem) X(SDL_RegisterEvents) X(SDL_RestoreWindow) X(SDL_SetHint)          \
  X(SDL_SetRelativeMouseMode) X(SDL_SetSurfaceBlendMode) X(SDL_SetWindowDisplayMode)      \
  X(SDL_SetWindowFullscreen) X(SDL_SetWindowMouseGrab) X(SDL_SetWindowPosition)           \
  X(SDL_SetWindowSize) X(SDL_SetWindowTitle) X(SDL_ShowCursor) X(SDL_ShowMessageBox)      \
  X(SDL_ShowWindow) X(SDL_UpdateWindowSurface) X(SDL_UpperBlit) X(SDL_UpperBlitScaled)

struct SdlFunctions {
  ZANTREL_SDL_FUNCTIONS(ZDYN_MEMBER)
};

// Loads libSDL2 at the first call from any thread; later calls give the same outcome. The error
// names the library, or the function it lacks.
[[nodiscard]] zb::Result<const SdlFunctions*> LoadSdl();

// The table, for code that runs only once LoadSdl() has succeeded: every SDL object of this
// layer is made after it did.
const SdlFunctions& Sdl();

}  // namespace zplatform::window

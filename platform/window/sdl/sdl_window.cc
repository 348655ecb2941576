/*
 * Creates one SDL window on X11 and carries out the calls of the Window interface on it. Most
 * state is asked of SDL at each call; what the object keeps itself is mainly the windowed geometry
 * to return to after fullscreen. Positions given by callers mean the outer frame while SDL's mean
 * the client area, so the frame borders are added or taken off in between. Redraw and close
 * requests travel as user events through SDL's queue, with the pending sets in the shared SdlVideo
 * holding back duplicates.
 */
#include "platform/window/sdl/sdl_window.h"

#include <algorithm>
#include <limits>
#include <string>

#include "platform/window/messages.h"
#include "platform/window/sdl/sdl_functions.h"
#include "platform/window/sdl/sdl_native.h"
#include "platform/window/sdl/x11_queries.h"

namespace zplatform::window {

namespace {

// Sizes above INT_MAX are capped, as a plain cast would turn them negative.
int ToSdlDimension(uint32_t value) {
  return static_cast<int>(std::min<uint32_t>(value, std::numeric_limits<int>::max()));
}

// Must be called right after the failing call, before another SDL call can replace the error text.
zb::Error SdlError(const char* call) {
  return zb::MakeError(zb::ErrorKind::kUnavailable,
                       messages::SdlCallFailed(call, Sdl().SDL_GetError()));
}

}  // namespace

zb::Result<std::shared_ptr<SdlWindow>> SdlWindow::Create(std::shared_ptr<SdlVideo> video,
                                                         std::shared_ptr<Screens> screens,
                                                         const WindowDesc& desc) {
  int x = SDL_WINDOWPOS_UNDEFINED;
  int y = SDL_WINDOWPOS_UNDEFINED;
  if (desc.position) {
    x = desc.position->x;
    y = desc.position->y;
  } else if (desc.fullscreen.kind != FullscreenKind::kNone) {
    // The macro packs the display index into the coordinate, so the window starts on the monitor
    // it is to fill.
    x = y = static_cast<int>(SDL_WINDOWPOS_CENTERED_DISPLAY(desc.fullscreen.monitor));
  }
  // Created hidden so that an inactive window can be mapped without SDL's activation: SDL gives
  // every window it shows the focus when no window manager would.
  const Uint32 shape = desc.undecorated ? SDL_WINDOW_BORDERLESS : SDL_WINDOW_RESIZABLE;
  SDL_Window* window = Sdl().SDL_CreateWindow(
      desc.title.c_str(), x, y, ToSdlDimension(desc.client_size.width),
      ToSdlDimension(desc.client_size.height), shape | SDL_WINDOW_HIDDEN);
  if (window == nullptr) return SdlError("SDL_CreateWindow");

  X11Handles native;
  if (!GetX11Handles(window, &native)) {
    Sdl().SDL_DestroyWindow(window);
    return zb::MakeError(zb::ErrorKind::kUnavailable, std::string(messages::kNotX11Window));
  }
  // From here the object owns the SDL window: if entering fullscreen fails below, dropping
  // `result` destroys it.
  std::shared_ptr<SdlWindow> result(new SdlWindow(Sdl().SDL_GetWindowID(window), std::move(video),
                                                  std::move(screens), window, native.display,
                                                  native.window));
  if (desc.inactive) {
    x11::MapInactive(result->display_, result->xwindow_);
  } else {
    Sdl().SDL_ShowWindow(window);
  }
  if (desc.fullscreen.kind != FullscreenKind::kNone) {
    TRY(result->SetFullscreenImpl(desc.fullscreen));
  }
  return result;
}

// The pending sets belong to SdlVideo, which can outlive this window, so its id is taken out here.
SdlWindow::~SdlWindow() {
  video_->redraw_pending().erase(id());
  video_->close_pending().erase(id());
  Sdl().SDL_DestroyWindow(window_);
}

SdlWindow::Borders SdlWindow::FrameBorders() const {
  Borders b;
  // Without known borders all four count as 0, and the outer and client geometry coincide.
  if (Sdl().SDL_GetWindowBordersSize(window_, &b.top, &b.left, &b.bottom, &b.right) != 0) return {};
  return b;
}

Rect SdlWindow::ClientRect() const {
  int x = 0, y = 0;
  Sdl().SDL_GetWindowPosition(window_, &x, &y);
  const Size size = ClientSize();
  return {x, y, size.width, size.height};
}

Size SdlWindow::ClientSize() const {
  int w = 0, h = 0;
  Sdl().SDL_GetWindowSizeInPixels(window_, &w, &h);
  // Clamped at 0 because a negative size would wrap to a huge unsigned one.
  return {static_cast<uint32_t>(std::max(w, 0)), static_cast<uint32_t>(std::max(h, 0))};
}

// With borders of 1 left, 1 right, 30 top and 1 bottom, a client area of 800x600 gives 802x631.
Size SdlWindow::OuterSize() const {
  const Size client = ClientSize();
  const Borders b = FrameBorders();
  return {client.width + static_cast<uint32_t>(b.left + b.right),
          client.height + static_cast<uint32_t>(b.top + b.bottom)};
}

std::optional<Point> SdlWindow::OuterPosition() const {
  int x = 0, y = 0;
  Sdl().SDL_GetWindowPosition(window_, &x, &y);
  const Borders b = FrameBorders();
  return Point{x - b.left, y - b.top};
}

std::optional<MonitorId> SdlWindow::CurrentMonitor() const {
  const int index = Sdl().SDL_GetWindowDisplayIndex(window_);
  if (index < 0) return std::nullopt;
  return static_cast<MonitorId>(index);
}

// The reverse of OuterPosition(): with borders of 1 left and 30 top, (100, 100) puts the client
// area at (101, 130). While a windowed geometry is stored it is changed too, so that leaving
// fullscreen does not bring back the old place.
void SdlWindow::SetOuterPosition(Point position) {
  const Borders b = FrameBorders();
  if (windowed_rect_) {
    windowed_rect_->x = position.x + b.left;
    windowed_rect_->y = position.y + b.top;
  }
  Sdl().SDL_SetWindowPosition(window_, position.x + b.left, position.y + b.top);
}

// Updates the stored windowed size too, for the same reason as in SetOuterPosition().
void SdlWindow::RequestClientSize(Size size) {
  if (windowed_rect_) {
    windowed_rect_->width = size.width;
    windowed_rect_->height = size.height;
  }
  Sdl().SDL_SetWindowSize(window_, ToSdlDimension(size.width), ToSdlDimension(size.height));
}

bool SdlWindow::IsMaximized() const {
  return (Sdl().SDL_GetWindowFlags(window_) & SDL_WINDOW_MAXIMIZED) != 0;
}

void SdlWindow::SetMaximized(bool maximized) {
  if (maximized) {
    // SDL_RestoreWindow() also brings back a minimised window, so it is called just for a
    // maximised one.
    Sdl().SDL_MaximizeWindow(window_);
  } else if (IsMaximized()) {
    Sdl().SDL_RestoreWindow(window_);
  }
}

bool SdlWindow::IsMinimized() const {
  return (Sdl().SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0;
}

void SdlWindow::Minimize() { Sdl().SDL_MinimizeWindow(window_); }

FullscreenKind SdlWindow::FullscreenState() const {
  const Uint32 flags = Sdl().SDL_GetWindowFlags(window_);
  // The desktop flag contains the SDL_WINDOW_FULLSCREEN bit. The whole mask must match, and be
  // tested first, or the two kinds would be mistaken for each other.
  if ((flags & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP) {
    return FullscreenKind::kBorderless;
  }
  if ((flags & SDL_WINDOW_FULLSCREEN) != 0) return FullscreenKind::kExclusive;
  return FullscreenKind::kNone;
}

bool SdlWindow::IsInFront() const {
  // Asks the X server who has the focus, over our own connection, instead of relying on SDL's
  // window flags.
  return !IsMinimized() && x11::FocusedWindow(video_->query_display()) == xwindow_;
}

void SdlWindow::SetTitle(std::string_view title) {
  Sdl().SDL_SetWindowTitle(window_, std::string(title).c_str());
}

bool SdlWindow::SetCursorGrab(bool grab) {
  Sdl().SDL_SetWindowMouseGrab(window_, grab ? SDL_TRUE : SDL_FALSE);
  // SDL's setter returns nothing, so the state is read back to learn whether it took.
  return (Sdl().SDL_GetWindowMouseGrab(window_) == SDL_TRUE) == grab;
}

void SdlWindow::SetCursorVisible(bool visible) {
  // SDL keeps one cursor state for the whole process, not one per window.
  Sdl().SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}

bool SdlWindow::SetRelativeMotion(bool relative) {
  return Sdl().SDL_SetRelativeMouseMode(relative ? SDL_TRUE : SDL_FALSE) == 0;
}

void SdlWindow::StartMoveAtPointer() {
  // SDL's capture holds an X pointer grab, and the window manager cannot take the pointer for the
  // move until it is released.
  Sdl().SDL_CaptureMouse(SDL_FALSE);
  x11::StartMoveAtPointer(display_, xwindow_);
}

// Expects rows of width * 4 bytes without padding, in R, G, B, A byte order; the length of `rgba`
// is not checked here.
bool SdlWindow::ShowImageImpl(uint32_t width, uint32_t height, std::span<const uint8_t> rgba) {
  // X11's own framebuffer: SDL's accelerated one makes a renderer, which recreates the window
  // under a new id behind the back of everyone holding the old one.
  Sdl().SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // Fetched at each call because a resize invalidates it. The window owns this surface, so it is
  // not freed here.
  SDL_Surface* target = Sdl().SDL_GetWindowSurface(window_);
  if (target == nullptr) return false;
  // SDL only reads the pixels; its surface type has no const.
  SDL_Surface* source = Sdl().SDL_CreateRGBSurfaceWithFormatFrom(
      const_cast<uint8_t*>(rgba.data()), static_cast<int>(width), static_cast<int>(height), 32,
      static_cast<int>(width * 4), SDL_PIXELFORMAT_RGBA32);
  if (source == nullptr) return false;
  // Copies the pixels as they are; a surface with alpha would otherwise blend with what the window
  // showed before.
  Sdl().SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
  // An image of another size is stretched over the whole window, without keeping its proportions.
  const bool same_size =
      target->w == static_cast<int>(width) && target->h == static_cast<int>(height);
  const int drawn = same_size ? Sdl().SDL_UpperBlit(source, nullptr, target, nullptr)
                              : Sdl().SDL_UpperBlitScaled(source, nullptr, target, nullptr);
  // Frees just the wrapper; the pixels remain the caller's.
  Sdl().SDL_FreeSurface(source);
  return drawn == 0 && Sdl().SDL_UpdateWindowSurface(window_) == 0;
}

// An id in the pending set stands for an event already queued, so further calls add nothing until
// it is taken out. It must come out again when the push fails, or later requests would be
// swallowed.
void SdlWindow::RequestRedraw() {
  if (!video_->redraw_pending().insert(id()).second) return;
  SDL_Event event{};
  event.type = video_->redraw_type();
  event.user.windowID = id();
  // A full queue drops the request; the next one tries again.
  if (Sdl().SDL_PushEvent(&event) != 1) video_->redraw_pending().erase(id());
}

// Works like RequestRedraw() but with its own set, so a queued redraw does not hold back a close.
void SdlWindow::RequestClose() {
  if (!video_->close_pending().insert(id()).second) return;
  SDL_Event event{};
  event.type = video_->close_type();
  event.user.windowID = id();
  // A full queue drops the request; the next one tries again.
  if (Sdl().SDL_PushEvent(&event) != 1) video_->close_pending().erase(id());
}

// Leaves fullscreen, enters it, or switches monitor or kind. SDL's own call is made with or
// without a window manager; without one, the window is also placed directly through X.
zb::Status SdlWindow::SetFullscreenImpl(const Fullscreen& target) {
  const FullscreenKind current = FullscreenState();
  const bool managed = x11::HasEwmhWindowManager(video_->query_display());

  if (target.kind == FullscreenKind::kNone) {
    if (current == FullscreenKind::kNone) return zb::Ok();
    if (Sdl().SDL_SetWindowFullscreen(window_, 0) != 0) return SdlError("SDL_SetWindowFullscreen");
    if (!managed && windowed_rect_) {
      // SDL's request has no one to act on it here, so the stored geometry is applied by hand.
      const Rect r = *windowed_rect_;
      x11::MoveResize(display_, xwindow_, r.x, r.y, r.width, r.height, false);
    }
    windowed_rect_.reset();
    return zb::Ok();
  }

  // Stored just when coming from windowed: in a switch from borderless to exclusive, ClientRect()
  // would be the fullscreen area and the way back would be lost.
  if (current == FullscreenKind::kNone) windowed_rect_ = ClientRect();
  const int monitor = static_cast<int>(target.monitor);
  if (Sdl().SDL_GetWindowDisplayIndex(window_) != monitor) {
    // SDL goes fullscreen on the monitor under the window's centre: move there first.
    if (current != FullscreenKind::kNone && Sdl().SDL_SetWindowFullscreen(window_, 0) != 0) {
      return SdlError("SDL_SetWindowFullscreen");
    }
    Sdl().SDL_SetWindowPosition(window_, static_cast<int>(SDL_WINDOWPOS_CENTERED_DISPLAY(monitor)),
                          static_cast<int>(SDL_WINDOWPOS_CENTERED_DISPLAY(monitor)));
  }
  Uint32 flags = SDL_WINDOW_FULLSCREEN_DESKTOP;
  if (target.kind == FullscreenKind::kExclusive) {
    // Looks up SDL's own entry for the mode, because target.mode may carry an exact rate such as
    // 59940 that SDL knows as 60.
    const int index = video_->FindSdlMode(target.monitor, target.mode);
    SDL_DisplayMode mode{};
    if (index < 0 || Sdl().SDL_GetDisplayMode(monitor, index, &mode) != 0) {
      const DisplayMode& m = target.mode;
      return zb::MakeError(zb::ErrorKind::kInvalidInput,
                           messages::ModeNotOffered(target.monitor, m.width, m.height,
                                                    m.refresh_millihertz, m.bit_depth));
    }
    // Must precede SDL_SetWindowFullscreen(), which switches the monitor to the mode set here.
    if (Sdl().SDL_SetWindowDisplayMode(window_, &mode) != 0) {
      return SdlError("SDL_SetWindowDisplayMode");
    }
    flags = SDL_WINDOW_FULLSCREEN;
  }
  if (Sdl().SDL_SetWindowFullscreen(window_, flags) != 0)
    return SdlError("SDL_SetWindowFullscreen");
  if (!managed) {
    // Measured after the switch: an exclusive mode change resizes the monitor.
    SDL_Rect bounds{};
    if (Sdl().SDL_GetDisplayBounds(monitor, &bounds) == 0) {
      x11::MoveResize(display_, xwindow_, bounds.x, bounds.y, static_cast<uint32_t>(bounds.w),
                      static_cast<uint32_t>(bounds.h), true);
    }
  }
  return zb::Ok();
}

}  // namespace zplatform::window
